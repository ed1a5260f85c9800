# SPDX-License-Identifier: LGPL-2.1-or-later
"""Loading of libgonioctl and the ctypes declarations of its entry points.

The library is looked for, in this order, at the path in the environment
variable GONIOCTL_LIBRARY (a file, or a folder holding libgonioctl.so.1), in
the folder of this package (a bundled copy) and on the system's library path.
"""

from __future__ import annotations

import ctypes
import os
from ctypes import POINTER, c_float, c_int32, c_void_p
from pathlib import Path
from typing import Callable

SONAME = "libgonioctl.so.1"

_F = c_float
_I = c_int32
_PF = POINTER(c_float)
_PI = POINTER(c_int32)

# Callback types of gc_callbacks, in slot order.
ANGLES_CB = ctypes.CFUNCTYPE(None, _PF)
MASK_CB = ctypes.CFUNCTYPE(None, _PI)  # motion, shutter, attenuator
SPARE_CB = ctypes.CFUNCTYPE(None)
ASK_CB = ctypes.CFUNCTYPE(c_int32)  # interrupt, idle
SET_INTERRUPT_CB = ctypes.CFUNCTYPE(None, _PI)
TRACE_CB = ctypes.CFUNCTYPE(None, c_void_p, c_int32)  # text is not NUL-terminated

# name: (result type, argument types). Names with a '$' are exported as such.
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "gcget_error_text": (_I, [_I, ctypes.c_char_p]),
    "gcsetport": (_I, [_I, _PI]),
    "gcopen": (_I, [_PI]),
    "gcclose": (_I, [_PI]),
    "gc$is_open": (_I, []),
    "gcset_goniometer": (_I, [_PI]),
    "gcget_goniometer": (_I, []),
    "gcflush": (_I, []),
    "gcpoll": (_I, [_PI]),
    "gcreset": (_I, [_PI]),
    "gcsoftreset": (_I, [_PI]),
    "gc_callbacks": (
        _I,
        [ANGLES_CB, MASK_CB, MASK_CB, MASK_CB, SPARE_CB, ASK_CB, ASK_CB,
         SET_INTERRUPT_CB, TRACE_CB],
    ),
    "gcreada": (_I, [_PF, _PI]),
    "gcgetangles": (_I, [_PF]),
    "gc$needupdate": (_I, [_PI]),
    "gcset_needupdate": (_I, [_I]),
    "gcupdate": (_I, [_PF, _PF, _PI]),
    "gcreadref": (_I, [_PI, _PI, _PI]),
    "gcgetlimits": (_I, [_PF, _PF]),
    "gcsetlimits": (_I, [_PF, _PF]),
    "gcgetfulllimits": (_I, [_PF, _PF]),
    "gcchklimits": (_I, [_PF, _I, _PI]),
    "gc$stage_is_motorized": (_I, []),
    "gcgetdistance": (_I, [_PF, _PI]),
    "gcsetdistance": (_I, [_F, _F, _PI]),
    "gcgetdistlimits": (_I, [_PF, _PF, _PI]),
    "gcsetdistlimits": (_I, [_F, _F, _PI]),
    "gcupdate_dist": (_I, [_F, _PF, _PI]),
    "gcdrsc": (_I, [_PF, _I, _F, _PF, _I, _I, _PI]),
    "gcqdrsc": (_I, [_PF, _I, _F, _PF, _I, _I, _PI]),
    "gcaddflags_get_delay": (_I, [_PI, _PI]),
    "gcaddflags_set_delay": (_I, [_PI, _PI]),
    "gcaddflags_get_addtime": (_I, [_PI]),
    "gcaddflags_set_addtime": (_I, [_PI]),
    "gcdrscwait": (_I, [_I, _PI, _F, _PI]),
    "gchome_axis": (_I, [_I, _F, _PI]),
    "gcencoder_set": (_I, [_I, _F, _PI]),
    "gcmanual_mode": (_I, [_PI, _PF, _PI]),
    "gcqflush1": (_I, [_PI]),
    "gcshutter": (_I, [_I, _PI]),
    "gcshutter_delayed": (_I, [_I, _I, _PI]),
    "gcshut_status": (_I, [_PI, _PF]),
    "gcinat": (_I, [_PI]),
    "gcattn_status": (_I, [_PI]),
    "gcatten_delayed": (_I, [_I, _I, _PI]),
    "gcenable_det": (_I, [_PI]),
    "gcdisable_det": (_I, [_PI]),
    "gcenwaitsh_det": (_I, [_I, _I, _I]),
    "gcenwaitdis_det": (_I, [_I]),
    "gcenwaitat_det": (_I, [_I, _I, _I]),
    "gcset_generator": (_I, [_F, _F, _PI]),
    "gcget_generator": (_I, [_PF, _PF, _PI]),
    # Extensions
    "gcx_status_kind": (_I, [_I]),
    "gcx_status_text": (_I, [_I, ctypes.c_char_p, _I]),
    "gcx_set_device": (_I, [_I, ctypes.c_char_p, _PI]),
    "gcx_get_device": (_I, [_I, ctypes.c_char_p, _I, _PI, _PI]),
    "gcx_get_port": (_I, []),
    "gcx_set_trace_level": (_I, [_I]),
    "gcx_set_stage": (_I, [_I]),
    "gcx_config_path": (_I, [_I, ctypes.c_char_p, _I, _PI]),
    "gcx_check_target": (_I, [_PF, _I, _PI, _I, _PI, _PI]),
    "gcx_check_value": (_I, [_I, ctypes.c_double, ctypes.c_char_p, _I, _PI]),
    "gcx_check_drive": (_I, [_PF, _I, _F, _PF, _I, _I, _PI, ctypes.c_char_p, _I, _PI]),
    "gcx_display_angles": (_I, [_PF, _PF]),
    "gcx_display_limits": (_I, [_PF, _PF]),
    "gcx_read_status": (_I, [_PF, _PI, _PI, _PI, _PI]),
    "gcx_planned_motion": (_I, [_PF, _PF, _PF, _PF, _PI, _PF]),
    "gcx_last_angles": (_I, [_PF, _PI, POINTER(ctypes.c_double)]),
    "gcx_estimate_angles": (_I, [_PF, _PF, _PF, _F, _PF, _PI]),
    "gcx_circle_name": (_I, [_I, ctypes.c_char_p, _I]),
    "gcx_argument_text": (_I, [_I, ctypes.c_char_p, _I]),
    "gcx_drive_result": (_I, [_PI, _PF, _PF, _PI]),
}

# Entry points that only some builds have: None where the library lacks them.
# gcx_test_timeout_scale is in the tests' own build of the library alone.
_OPTIONAL: dict[str, tuple[object, list[object]]] = {
    "gcx_test_timeout_scale": (_F, []),
}


class _Library:
    """The loaded library: each entry point is an attribute, '$' read as '_'."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.path = path
        for name, (restype, argtypes) in _PROTOTYPES.items():
            try:
                fn = getattr(cdll, name)
            except AttributeError:
                raise ImportError(
                    f"{path} does not export {name}: it is not a gonioctl library "
                    "this package can use") from None
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name.replace("$", "_"), fn)
        for name, (restype, argtypes) in _OPTIONAL.items():
            fn = getattr(cdll, name, None)
            if fn is not None:
                fn.restype = restype
                fn.argtypes = argtypes
            setattr(self, name, fn)


def _candidates() -> list[str]:
    found = []
    env = os.environ.get("GONIOCTL_LIBRARY", "").strip()
    if env:
        found.append(str(Path(env) / SONAME) if os.path.isdir(env) else env)
    found.append(str(Path(__file__).resolve().parent / SONAME))  # a bundled copy
    found.append(SONAME)  # dlopen searches LD_LIBRARY_PATH, ld.so.cache, /lib, /usr/lib
    return found


def load() -> _Library:
    """Loads the library from the first place that has it; ImportError names every try."""
    tried = []
    for candidate in _candidates():
        try:
            return _Library(ctypes.CDLL(candidate), candidate)
        except OSError as e:
            tried.append(f"  {candidate}: {e}")
    raise ImportError(
        "cannot load the gonioctl library. Tried, in order:\n" + "\n".join(tried) +
        f"\nSet GONIOCTL_LIBRARY to the path of {SONAME}, or install the library "
        "(cmake --install) where the system's loader finds it.")


lib = load()


def timeout_scale() -> float:
    """The factor by which the package's own waits for a silent controller are
    shortened: 1.0, except under the tests' build of the library, which scales its
    own time-outs and says by how much (gcx_test_timeout_scale)."""
    fn = lib.gcx_test_timeout_scale
    if fn is None:
        return 1.0
    scale = float(fn())
    return scale if 0.0 < scale <= 1.0 else 1.0


def read_text(call: Callable[[ctypes.Array[ctypes.c_char], int], int], size: int = 256) -> str:
    """A text an extension writes NUL-terminated and whose whole length it returns:
    called again with room enough when the first buffer was too small."""
    while True:
        buf = ctypes.create_string_buffer(size)
        length = int(call(buf, size))
        if length < size:
            return buf.value.decode("utf-8", "replace")
        size = length + 1
