#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs the runnable examples of the documentation pages.

A fenced block whose info string is exactly "sh run" or "python run" is an
example the suite runs. Each page gets a goniosim of its own
(goniosim --link DIR/com1, with GONIOCTL_COM1 pointing at it in the
example's environment, as a user would set it), a temporary directory in
which its blocks run in order, the built gonioctl and goniosim on PATH, the
Python package on PYTHONPATH with GONIOCTL_LIBRARY set, and a configuration
and runtime folder of its own. A block that exits nonzero fails the page.

    run_examples.py --tool T --goniosim G --library L --python DIR PAGE|DIR ...
"""
import argparse
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FENCE = re.compile(r"^```(sh run|python run)[ \t]*$")


def blocks(page):
    """(language, first line number, code) of each runnable block."""
    out, lang, start, code = [], None, 0, []
    for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
        if lang is None:
            m = FENCE.match(line)
            if m:
                lang, start, code = m.group(1).split()[0], number + 1, []
        elif line.startswith("```"):
            out.append((lang, start, "\n".join(code) + "\n"))
            lang = None
        else:
            code.append(line)
    return out


def end_session(pgid):
    """Ends what a block left running, and waits until it has gone (so that
    the next block finds the port free)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return
        for _ in range(100):
            try:
                os.killpg(pgid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)


def run_page(page, args):
    examples = blocks(page)
    if not examples:
        return True
    work = pathlib.Path(tempfile.mkdtemp(prefix="gonioctl_docs_"))
    sim = None
    try:
        link = work / "com1"
        sim = subprocess.Popen([args.goniosim, "--link", str(link), "--time-scale", "20"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if not sim.stdout.readline():  # its terminal's path: it is ready
            print(f"{page}: goniosim did not start", file=sys.stderr)
            return False
        env = dict(os.environ)
        for name in ("KORU_DBGLEVEL", "KORU$DBGLEVEL", "VESK_STAGE", "VESK$STAGE"):
            env.pop(name, None)
        runtime = work / "runtime"
        runtime.mkdir(mode=0o700)
        env.update({
            "GONIOCTL_COM1": str(link),
            "GONIOCTL_CONFIG": str(work / "instrument.toml"),
            "XDG_RUNTIME_DIR": str(runtime),
            "GONIOCTL_LIBRARY": args.library,
            "PYTHONPATH": os.pathsep.join(filter(None, [args.python, env.get("PYTHONPATH")])),
            "PATH": os.pathsep.join([str(pathlib.Path(args.tool).parent),
                                     str(pathlib.Path(args.goniosim).parent), env["PATH"]]),
        })
        ok = True
        for lang, line, code in examples:
            command = ["bash", "-e", "-o", "pipefail", "-c", code] if lang == "sh" else \
                ["/usr/bin/python3", "-c", code]
            # A session of its own: whatever it leaves running ends with it.
            p = subprocess.Popen(command, cwd=work, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
            try:
                out, err = p.communicate(timeout=120)
                status = p.returncode
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                out, err = p.communicate()
                status = "killed after 120 s"
            end_session(p.pid)
            if status != 0:
                ok = False
                print(f"{page}:{line}: {lang} example failed with status {status}\n"
                      f"--- code\n{code}--- stdout\n{out}--- stderr\n{err}", file=sys.stderr)
        print(f"{page}: {len(examples)} example(s) {'passed' if ok else 'FAILED'}")
        return ok
    finally:
        if sim:
            sim.terminate()
            sim.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--tool", required=True)
    p.add_argument("--goniosim", required=True)
    p.add_argument("--library", required=True)
    p.add_argument("--python", default="")
    p.add_argument("pages", nargs="+", help="Markdown pages, or folders of them")
    args = p.parse_args()
    pages = []
    for name in args.pages:
        path = pathlib.Path(name)
        pages += sorted(path.glob("*.md")) if path.is_dir() else [path]
    ok = all([run_page(page, args) for page in pages])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
