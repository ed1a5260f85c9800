# SPDX-License-Identifier: LGPL-2.1-or-later
"""Motion: the handle of a move that is running (a drive, a homing, a stage move or a
timed detector sequence).

It is shaped on concurrent.futures.Future and on the status objects of
experiment-orchestration frameworks: ``done``, ``wait(timeout)``,
``exception()``, ``add_callback(fn)``, ``stop()``. A status object of such a
framework is made from it in a few lines::

    def as_status(motion, status):
        def ended(m):
            error = m.exception(timeout=0)
            if error is None:
                status.set_finished()
            else:
                status.set_exception(error)
        motion.add_callback(ended)
        return status
"""

from __future__ import annotations

import logging
import math
import numbers
import threading
import time
from typing import TYPE_CHECKING, Any, Callable, Optional

from .errors import MoveTimeout, public
from .records import Angles, Plan

if TYPE_CHECKING:
    from .goniometer import Goniometer

_log = logging.getLogger("gonioctl")

#: Seconds added to a move's expected duration for the default wait.
TIMEOUT_MARGIN = 15.0
#: Share of the expected duration added on top of TIMEOUT_MARGIN.
TIMEOUT_SHARE = 0.1


def default_timeout(seconds: Optional[float]) -> Optional[float]:
    """The default wait for a move expected to take seconds: seconds plus 10 % plus
    15 s; None (no limit) when the duration cannot be known."""
    if seconds is None or not math.isfinite(seconds):
        return None
    return seconds * (1.0 + TIMEOUT_SHARE) + TIMEOUT_MARGIN


class Motion:
    """A move that has been sent to the controller and is followed by the package.

    The package follows the move on a thread of its own ("gonioctl-motion"),
    so that it ends, runs its callbacks and can be stopped whether or not
    anyone waits for it. While it runs, the Goniometer's calls that need the
    controller raise Busy.

    Attributes:
        plan: what the move was planned to do (a Plan: circles, start, target,
            travel, speeds, expected seconds).
        started: time.monotonic() when the move was sent.
        ended: time.monotonic() when its end was known (None while it runs).
        angles: the angles (degrees) where it ended or stopped, once known.
    """

    def __init__(self, goniometer: "Goniometer", plan: Plan,
                 timeout: Optional[float] = None) -> None:
        self.plan = plan
        self.started = time.monotonic()
        self.ended: Optional[float] = None
        self.angles: Optional[Angles] = None
        self._goniometer = goniometer
        self._default_timeout = timeout if timeout is not None else \
            default_timeout(plan.seconds)
        self._event = threading.Event()
        self._lock = threading.Lock()
        self._callbacks: list[Callable[["Motion"], Any]] = []
        self._result: Any = None
        self._exception: Optional[BaseException] = None
        self._detached = False
        self._closing = False  # close() came: the link closes when the move ends
        self._collected = False  # its outcome was handed to someone (a wait, a stop)
        self._thread: Optional[threading.Thread] = None

    def __repr__(self) -> str:
        if not self.done:
            state = f"running {self.elapsed:.1f} s"
        elif self._exception is not None:
            state = f"failed: {self._exception}"
        else:
            state = "done"
        expected = "" if self.plan.seconds is None else f" of ~{self.plan.seconds:.1f} s"
        return f"<Motion {self.plan.kind}{expected} {state}>"

    # ---- State ----------------------------------------------------------------

    @property
    def done(self) -> bool:
        """True once the move has ended: finished, failed or stopped."""
        return self._event.is_set()

    @property
    def success(self) -> bool:
        """True once the move has ended without a failure."""
        return self._event.is_set() and self._exception is None

    def running(self) -> bool:
        """True while the move runs (not done)."""
        return not self._event.is_set()

    @property
    def elapsed(self) -> float:
        """Seconds since the move was sent (until its end, once it has ended)."""
        return (self.ended if self.ended is not None else time.monotonic()) - self.started

    @property
    def default_timeout(self) -> Optional[float]:
        """Seconds wait() waits when given no timeout: the expected duration plus a
        margin (None: no limit, when the duration cannot be known)."""
        return self._default_timeout

    @property
    def detached(self) -> bool:
        """True after detach()."""
        return self._detached

    # ---- Waiting -----------------------------------------------------------------

    def _limit(self, timeout: Optional[float]) -> Optional[float]:
        if timeout is None:
            return self._default_timeout
        if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
            from .errors import ArgumentTypeError
            raise ArgumentTypeError(f"timeout must be a number of seconds, not {timeout!r}")
        if math.isnan(timeout) or timeout < 0:
            from .errors import InvalidArgument
            raise InvalidArgument(f"timeout must be 0 or more seconds, not {timeout!r}")
        return None if math.isinf(timeout) else float(timeout)

    def _await(self, timeout: Optional[float]) -> None:
        limit = self._limit(timeout)
        g = self._goniometer
        # Ctrl-C while the program waits stops the move (the package's handler
        # asks the library to interrupt), then raises KeyboardInterrupt.
        g._catch_sigint()
        try:
            try:
                ended = self._event.wait(limit)
            except KeyboardInterrupt:  # raised by another handler
                if not self._event.is_set():
                    g._stop_motion(self)
                raise
        finally:
            g._release_sigint(self)
        if not ended:
            raise MoveTimeout(self, limit if limit is not None else 0.0)

    def wait(self, timeout: Optional[float] = None) -> Any:
        """Waits for the end of the move and returns its result: a drive's
        DriveResult, a stage move's distance, None for a homing or a timed sequence.

        Args:
            timeout: seconds to wait; None waits default_timeout (the expected
                duration plus a margin); math.inf waits without limit; 0 only looks.

        Raises:
            MoveTimeout: the move is still running after timeout seconds; it goes on
                (wait again, or stop() it).
            KeyboardInterrupt: Ctrl-C while waiting, once the move has been stopped.
            the move's failure: Interrupted when it was stopped, LinkError when the
                link failed, CollisionError ...
        """
        with public():
            self._await(timeout)
            self._collected = True
            if self._exception is not None:
                raise self._exception.with_traceback(None)
            return self._result

    def result(self, timeout: Optional[float] = None) -> Any:
        """The same as wait() (the name concurrent.futures uses)."""
        with public():
            return self.wait(timeout)

    def exception(self, timeout: Optional[float] = None) -> Optional[BaseException]:
        """Waits as wait() does and returns the move's failure, or None when it
        succeeded. Raises MoveTimeout when the move is still running."""
        with public():
            self._await(timeout)
            self._collected = True
            return self._exception

    def add_callback(self, fn: Callable[["Motion"], Any]) -> None:
        """Calls fn(motion) once when the move ends: on the package's motion thread,
        or at once on this thread when it has already ended. An exception fn raises
        is logged (logger "gonioctl") and otherwise ignored."""
        with self._lock:
            if not self._event.is_set():
                self._callbacks.append(fn)
                return
        self._call(fn)

    add_done_callback = add_callback

    def _call(self, fn: Callable[["Motion"], Any]) -> None:
        try:
            fn(self)
        except Exception:
            _log.exception("a callback of %r failed", self)

    # ---- Control -----------------------------------------------------------------

    def stop(self) -> Optional[Angles]:
        """Stops the move if it still runs (the controller is reset) and returns the
        angles (degrees) where the circles stopped, or where the move ended; None
        when called from one of the move's own callbacks (the stop is then only
        asked for). Safe from any thread."""
        with public():
            return self._goniometer._stop_motion(self)

    def interrupt(self) -> bool:
        """Asks for the move to stop and returns at once; True when it was still
        running. Safe from any thread and from a signal handler."""
        if self._event.is_set():
            return False
        return self._goniometer._ask_stop(self)

    def cancel(self) -> bool:
        """Stops the move (see stop()); True when it was still running."""
        running = not self._event.is_set()
        self.stop()
        return running

    def detach(self) -> "Motion":
        """Lets the move go on after its Goniometer's with-block ends or close() is
        called: neither waits for it nor stops it. The package still follows it to
        its end (wait(), stop() and the callbacks still work) and closes the link
        then; until then no other Goniometer opens in this process. A detached move
        whose link was closed is given up when it outlasts its default wait. When
        the process ends first, the controller finishes the move alone. Returns the
        motion."""
        self._detached = True
        return self

    def position(self) -> Angles:
        """Where the circles are estimated to stand now (degrees): the library's
        estimate from the plan and the time elapsed (Plan.position); the angles where
        the move ended once it has ended."""
        if self._event.is_set() and self.angles is not None:
            return self.angles
        estimate = self.plan.position(self.elapsed)
        return estimate if estimate is not None else self._goniometer._shown_angles

    # ---- The follower's side ---------------------------------------------------------

    def _finish(self, result: Any, error: Optional[BaseException],
                angles: Optional[Angles]) -> None:
        self.ended = time.monotonic()
        self._result = result
        self._exception = error
        self.angles = angles
        with self._lock:
            callbacks, self._callbacks = self._callbacks, []
            self._event.set()
        for fn in callbacks:
            self._call(fn)
