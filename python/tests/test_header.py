# SPDX-License-Identifier: LGPL-2.1-or-later
"""The package's numbers and ctypes declarations against the C header they
restate: every constant of a family the package mirrors has its member with
the header's value (and no member lacks one), and every entry point the
package declares has the header's result and argument types. A change of the
header that the package does not follow fails here, not at a user's call."""

import ctypes
import re
from pathlib import Path

import pytest

import gonioctl
from gonioctl import _clib, config, constants

HEADER = Path(gonioctl.__file__).resolve().parents[3] / "include" / "gonioctl.h"
if not HEADER.is_file():
    pytest.skip("the C header is not beside this package (an installed copy)",
                allow_module_level=True)

TEXT = re.sub(r"/\*.*?\*/", " ", HEADER.read_text(), flags=re.S)  # without comments


def defines():
    """NAME: value of every numeric #define (GC_ERROR(n) evaluated)."""
    out = {}
    facility = None
    for name, value in re.findall(r"^#define\s+(\w+)\s+(.+?)\s*$", TEXT, re.M):
        m = re.fullmatch(r"GC_ERROR\((\d+)\)", value)
        if m:
            out[name] = facility * 65536 + int(m.group(1))
        elif re.fullmatch(r"-?\d+", value):
            out[name] = int(value)
            if name == "GC_FACILITY":
                facility = int(value)
        elif re.fullmatch(r"-?\d+\.\d*", value):
            out[name] = float(value)
    return out


DEFINES = defines()


def family(prefix):
    """The family's members by the package's names: the prefix dropped, a leading
    digit spelled out ("2THETA" is "TWO_THETA")."""
    return {re.sub(r"^2THETA", "TWO_THETA", name[len(prefix):]): value
            for name, value in DEFINES.items() if name.startswith(prefix)}


FAMILIES = [
    ("GC_CIRCLE_", constants.Circle),
    ("GC_DRIVE_", constants.DriveMode),
    ("GC_OS_", constants.OsCode),
    ("GCX_KIND_", constants.StatusKind),
    ("GCX_DEVICE_", constants.DeviceSource),
    ("GCX_VALUE_", constants.ValueKind),
    ("GCX_DRIVE_", constants.DriveOutcome),
]


@pytest.mark.parametrize("prefix,enum", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_each_family_matches_the_header_both_ways(prefix, enum):
    assert {m.name: m.value for m in enum} == family(prefix)


def test_flags_error_codes_and_single_constants():
    flags = {m.name: m.value for m in constants.DriveFlag if m.name != "NONE"}
    assert flags == family("GC_FLAG_")
    errors = {**family("GC_ERR_"), **family("GCX_ERR_")}
    assert {m.name: constants.error_value(m.value) for m in constants.ErrorCode} == errors
    singles = {
        "GC_FACILITY": constants.FACILITY, "GC_AXIS_STAGE": constants.AXIS_STAGE,
        "GC_READ_END": constants.READ_END,
        "GCX_HOMING_SPEED_DEFAULT": constants.HOMING_SPEED_DEFAULT,
        "GCX_CONFIG_SYSTEM": config._SYSTEM, "GCX_CONFIG_USER": config._USER,
    }
    assert {name: DEFINES[name] for name in singles} == singles
    # The package's own values lie outside every value the library defines.
    assert constants.PACKAGE_FACILITY != constants.FACILITY
    assert not {constants.package_value(c) for c in constants.PackageCode} & \
        set(DEFINES.values())


# C types as the package declares them. A text the library hands over with its
# length (the trace callback's) is taken as a plain pointer.
C_TYPES = {
    "int32_t": {ctypes.c_int32}, "float": {ctypes.c_float}, "double": {ctypes.c_double},
    "void": {None}, "int32_t*": {ctypes.POINTER(ctypes.c_int32)},
    "float*": {ctypes.POINTER(ctypes.c_float)}, "double*": {ctypes.POINTER(ctypes.c_double)},
    "char*": {ctypes.c_char_p, ctypes.c_void_p},
}


def c_type(text):
    """A parameter's type without const and without its name: "float*", "int32_t"."""
    tokens = [t for t in re.findall(r"\w+|\*", text) if t != "const"]
    if len(tokens) > 1 and tokens[-1] != "*":
        tokens = tokens[:-1]  # the parameter's name
    return "".join(tokens)


def parameters(text):
    text = text.strip()
    return [] if text in ("", "void") else [c_type(p) for p in text.split(",")]


TYPEDEFS = {name: (ret.strip(), parameters(args)) for ret, name, args in
            re.findall(r"typedef\s+([\w\s]+?)\s*\(\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;", TEXT)}
DECLARATIONS = {}
for ret, name, args, symbol in re.findall(
        r"GC_API\s+([\w\s\*]+?)\s*\b(\w+)\s*\(([^)]*)\)\s*(?:GC_SYMBOL\(\"([^\"]+)\"\))?\s*;",
        TEXT):
    DECLARATIONS[symbol or name] = (ret.strip(), parameters(args))


def same(declared, c_name):
    if c_name in TYPEDEFS:  # a callback: the package's function type must match it
        ret, args = TYPEDEFS[c_name]
        return (declared._restype_ in C_TYPES[ret] and len(declared._argtypes_) == len(args)
                and all(a in C_TYPES[t] for a, t in zip(declared._argtypes_, args)))
    return declared in C_TYPES[c_name]


@pytest.mark.parametrize("name", sorted(_clib._PROTOTYPES))
def test_each_prototype_matches_the_header(name):
    restype, argtypes = _clib._PROTOTYPES[name]
    assert name in DECLARATIONS, f"{name} is not in the header"
    ret, args = DECLARATIONS[name]
    assert same(restype, ret), f"{name} returns {ret}"
    assert len(argtypes) == len(args), f"{name} takes {len(args)} arguments"
    for n, (declared, c_name) in enumerate(zip(argtypes, args)):
        assert same(declared, c_name), f"{name} argument {n + 1} is {c_name}"


def test_the_tango_server_uses_the_package_s_public_interface_only():
    """gonioctl.tango imports from the package only what it exports, and reaches
    into no object for a name that starts with an underscore (but its own)."""
    import ast
    exported = set(gonioctl.__all__)
    folder = Path(gonioctl.__file__).parent / "tango"
    for path in sorted(folder.glob("*.py")):
        tree = ast.parse(path.read_text(), str(path))
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.module and \
                    node.module.startswith("gonioctl"):
                assert node.module == "gonioctl", f"{path.name}: from {node.module} import"
                assert {a.name for a in node.names} <= exported, path.name
            elif isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name):
                if node.value.id == "gonioctl":
                    assert node.attr in exported, f"{path.name}: gonioctl.{node.attr}"
                elif node.attr.startswith("_") and not node.attr.startswith("__"):
                    assert node.value.id in ("self", "cls"), \
                        f"{path.name}:{node.lineno}: {node.value.id}.{node.attr}"
