# SPDX-License-Identifier: LGPL-2.1-or-later
"""A simulated controller for tests and notebooks: the goniosim program on a
pseudo-terminal.

    from gonioctl import Goniometer
    from gonioctl.testing import Simulator

    with Simulator(time_scale=0) as sim, Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        g.drive((20, 10, 0, 0))

With listen="127.0.0.1:0" the simulator serves the controller over raw TCP,
as a serial device server does; its device is then "socket://HOST:PORT", and
kill() takes the server away at once (SIGKILL), as a crashed or unplugged
device server would.

goniosim is found through the GONIOSIM environment variable, then on PATH.
Every line the simulator receives is logged, so a test can wait for the
controller to have received a command (wait_received) instead of sleeping.
"""

from __future__ import annotations

import contextlib
import os
import re
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
import weakref
from pathlib import Path
from typing import Any, Callable, Iterator, Optional

__all__ = ["Simulator", "find_goniosim"]

_RECEIVED = re.compile(r"^ *[0-9.]+ < (.*)$", re.MULTILINE)


def find_goniosim() -> str:
    """The goniosim program: $GONIOSIM, else goniosim on PATH."""
    env = os.environ.get("GONIOSIM", "").strip()
    if env:
        return env
    found = shutil.which("goniosim")
    if found is None:
        raise FileNotFoundError(
            "goniosim not found: set GONIOSIM to its path or put it on PATH")
    return found


def _stop(process: subprocess.Popen[bytes], directory: str) -> None:
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if process.stdout is not None:
        process.stdout.close()
    shutil.rmtree(directory, ignore_errors=True)


class Simulator:
    """goniosim running as a child process.

    Args:
        goniometer_type: 2, 3 or 4.
        time_scale: simulated seconds per real second; 0 makes every move instant.
        line_rate: pace the replies like a serial line at this baud rate.
        echo: start with the command echo on.
        fault: "silence", "garbage", "collision" or "stall" (the first move stops
            halfway without a word).
        listen: serve over raw TCP at "HOST:PORT" (port 0: a free one) in place of
            a pseudo-terminal.
        program: the goniosim program (default: find_goniosim()).
    """

    def __init__(self, goniometer_type: int = 3, time_scale: float = 1.0,
                 line_rate: Optional[int] = None, echo: bool = False,
                 fault: Optional[str] = None, program: Optional[str] = None,
                 listen: Optional[str] = None) -> None:
        self._args = ["--type", str(goniometer_type), "--time-scale", repr(float(time_scale))]
        self._listen = listen
        if listen is not None:
            self._args += ["--listen", listen]
        if line_rate is not None:
            self._args += ["--line-rate", str(int(line_rate))]
        if echo:
            self._args.append("--echo")
        if fault is not None:
            if fault not in ("silence", "garbage", "collision", "stall"):
                raise ValueError(f"unknown fault {fault!r}")
            self._args.append("--" + fault)
        self._program = program
        self._process: Optional[subprocess.Popen[bytes]] = None
        self._finalizer: Callable[[], Any] = lambda: None
        self._dir: Optional[str] = None
        self._device = ""

    @property
    def device(self) -> str:
        """The device to open (a Goniometer's device): the pseudo-terminal, or
        "socket://HOST:PORT" when listening."""
        if self._process is None:
            raise RuntimeError("the simulator is not running")
        return self._device

    @property
    def log_path(self) -> Path:
        """The simulator's traffic log."""
        if self._dir is None:
            raise RuntimeError("the simulator is not running")
        return Path(self._dir) / "traffic.log"

    def __enter__(self) -> "Simulator":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def start(self, timeout: float = 10.0) -> str:
        """Starts goniosim and returns its device."""
        if self._process is not None:
            return self._device
        program = self._program or find_goniosim()
        self._dir = tempfile.mkdtemp(prefix="goniosim-")
        stderr = open(Path(self._dir) / "stderr.txt", "wb")
        try:
            self._process = subprocess.Popen(
                [program, *self._args, "--log", str(self.log_path)],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr)
        except BaseException:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None
            raise
        finally:
            stderr.close()
        # Also stopped when the Simulator is dropped or the interpreter exits.
        self._finalizer = weakref.finalize(self, _stop, self._process, self._dir)
        line = self._first_line(timeout)
        if not (line.startswith("/") or self._listen is not None and ":" in line):
            error = (Path(self._dir) / "stderr.txt").read_text(errors="replace").strip()
            self.stop()
            raise RuntimeError(f"goniosim did not start: {error or line or 'no output'}")
        self._device = line if line.startswith("/") else "socket://" + line
        return self._device

    def _first_line(self, timeout: float) -> str:
        assert self._process is not None and self._process.stdout is not None
        out = self._process.stdout
        data = b""
        with selectors.DefaultSelector() as sel:
            sel.register(out, selectors.EVENT_READ)
            deadline = time.monotonic() + timeout
            while b"\n" not in data:
                left = deadline - time.monotonic()
                if left <= 0 or not sel.select(left):
                    break
                chunk = os.read(out.fileno(), 4096)
                if not chunk:
                    break
                data += chunk
        return data.split(b"\n", 1)[0].decode(errors="replace").strip()

    def stop(self) -> None:
        """Stops goniosim (a running drive ends with it) and removes its files."""
        self._finalizer()
        self._process = None
        self._dir = None

    def kill(self) -> None:
        """Kills goniosim at once (SIGKILL): its terminal or its connections vanish
        without a word. Its files stay until stop()."""
        if self._process is not None and self._process.poll() is None:
            self._process.kill()
            self._process.wait()

    @contextlib.contextmanager
    def frozen(self) -> Iterator[None]:
        """goniosim stopped (SIGSTOP) for the block: it reads and answers nothing,
        as a controller that has gone silent, until the block ends."""
        if self._process is None:
            raise RuntimeError("the simulator is not running")
        os.kill(self._process.pid, signal.SIGSTOP)
        try:
            yield
        finally:
            os.kill(self._process.pid, signal.SIGCONT)

    def received(self) -> list[str]:
        """The lines the simulator has received, without their carriage return;
        control characters are written as <BEL>, <ACK> ..."""
        try:
            text = self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return []
        # Each log line: seconds, a direction ("<" received), the text.
        return [m.group(1).removesuffix("<CR>")
                for m in _RECEIVED.finditer(text)]

    def wait_received(self, line: str, count: int = 1, timeout: float = 30.0) -> None:
        """Waits until the simulator has received line (without its carriage
        return) count times in all; TimeoutError after timeout seconds."""
        deadline = time.monotonic() + timeout
        while self.received().count(line) < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"goniosim did not receive {line!r} within {timeout} s")
            if self._process is None or self._process.poll() is not None:
                raise RuntimeError("goniosim has stopped")
            time.sleep(0.01)
