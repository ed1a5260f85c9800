# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs each test of test_tango.py in a pytest process of its own.

PyTango 9.3's event consumer can crash a client process that has subscribed
to the events of more than one device server in its life; one test, one
server, one client process keeps every test clear of it.
Usage (from python/): run_tango_tests.py [pytest options]
"""

import subprocess
import sys
from pathlib import Path

TESTS = str(Path(__file__).with_name("test_tango.py"))


def main() -> int:
    pytest = [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", *sys.argv[1:]]
    listed = subprocess.run([*pytest, "--collect-only", "-q", TESTS],
                            capture_output=True, text=True)
    tests = [line for line in listed.stdout.splitlines() if "::" in line]
    if not tests:  # no PyTango: the module is skipped
        print(listed.stdout + listed.stderr)
        return 0 if listed.returncode in (0, 5) else 1
    failed = [test for test in tests if subprocess.run([*pytest, "-q", test]).returncode != 0]
    for test in failed:
        print("FAILED", test)
    print(f"{len(tests) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
