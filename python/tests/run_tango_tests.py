# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs each test of the Tango test modules in a pytest process of its own.

PyTango 9.3's event consumer can crash a client process that has subscribed
to the events of more than one device server in its life; one test, one
client process keeps every test clear of it.

With --database, one Tango database (MariaDB and DataBaseds, tango_db.py) is
started here for all the tests and handed to them through
GONIOCTL_TEST_TANGO_HOST, instead of one per test process. Without what a
database needs, the modules skip themselves.

Usage (from python/): run_tango_tests.py [--database] [-j N] MODULE... [-- pytest options]
Ends with the line "N passed, N failed, N skipped"; exits 0, 1 when a test
failed, 5 when every test was skipped (what pytest says when nothing ran).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).parent


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--database", action="store_true",
                        help="start one Tango database for all the tests")
    parser.add_argument("-j", "--jobs", type=int, default=1, help="test processes at once")
    parser.add_argument("modules", nargs="+")
    args, options = parser.parse_known_args()
    pytest = [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-rs", *options]
    listed = subprocess.run([*pytest, "--collect-only", "-q", *args.modules],
                            capture_output=True, text=True, cwd=HERE.parent)
    tests = [line for line in listed.stdout.splitlines() if "::" in line]
    if not tests:  # no PyTango (or no database): the modules are skipped
        print(listed.stdout + listed.stderr)
        ok = listed.returncode in (0, 5)
        print(f"0 passed, {0 if ok else 1} failed, 1 skipped")
        return 5 if ok else 1

    env = dict(os.environ)
    database = None
    if args.database:
        sys.path.insert(0, str(HERE))
        import tango_db
        if tango_db.missing() is None:
            began = time.monotonic()
            database = tango_db.TangoDatabase().start()
            env[tango_db.TangoDatabase.SHARED] = database.tango_host
            print(f"Tango database at {database.tango_host} "
                  f"(started in {time.monotonic() - began:.1f} s)", flush=True)
    # Each test process has a temporary folder of its own: pytest's numbered
    # folders are shared, and a process that starts removes the oldest ones,
    # which may belong to a test still running beside it.
    folders = tempfile.TemporaryDirectory(prefix="tango-tests-")
    try:
        def run(item: tuple[int, str]) -> tuple[str, int, str, float]:
            n, test = item
            began = time.monotonic()
            basetemp = os.path.join(folders.name, str(n))
            done = subprocess.run([*pytest, "-q", f"--basetemp={basetemp}", test], env=env,
                                  cwd=HERE.parent, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            return test, done.returncode, done.stdout, time.monotonic() - began

        with ThreadPoolExecutor(max(1, args.jobs)) as pool:
            results = list(pool.map(run, enumerate(tests)))
    finally:
        if database is not None:
            database.stop()
        folders.cleanup()
    failed, skipped = [], []
    for test, code, output, seconds in results:
        summary = (output.strip().splitlines() or [""])[-1]
        word = "passed" if code == 0 else "skipped" if code == 5 else "FAILED"
        if code == 0 and "skipped" in summary and "passed" not in summary:
            word = "skipped"
        print(f"{word:8s} {seconds:6.1f} s  {test}")
        if word == "FAILED":
            failed.append(test)
            print(output)
        elif word == "skipped":
            skipped.append(test)
    for test in failed:
        print("FAILED", test)
    print(f"{len(tests) - len(failed) - len(skipped)} passed, {len(failed)} failed, "
          f"{len(skipped)} skipped")
    if failed:
        return 1
    return 5 if len(skipped) == len(tests) else 0  # 5: nothing ran (ctest: skipped)


if __name__ == "__main__":
    sys.exit(main())
