#!/usr/bin/env python3
"""Test: the ctypes binding (pexal.py) describes the C header exactly.

- LAYOUT, the binding's table of offsets and types, names every field of
  every record of include/pexal/pexal.h with its declared type, in order,
  and FUNCTIONS every function with its parameter types;
- the C compiler agrees with LAYOUT's offsets and sizes (offsetof, sizeof);
- the import-time check of the ctypes records catches the easy mistakes: a
  forgotten padding word, a wrong integer width or signedness, a field left
  out at the end of a record (which leaves its size unchanged);
- attach() refuses the arrays the library would read wrongly: int64
  connectivity, float32 coordinates, non-contiguous views.

Usage: check_binding.py HEADER CC
"""
import ctypes
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import header_records  # noqa: E402
import pexal  # noqa: E402  (the import runs the layout check)

failures = []


def expect(ok, what):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures.append(what)


def c_checks(layout):
    lines = ["#include <stddef.h>", '#include "pexal/pexal.h"']
    for record, (size, fields) in layout.items():
        lines.append(f'_Static_assert(sizeof({record}) == {size}, "{record} size");')
        for offset, field, _ in fields:
            lines.append(f"_Static_assert(offsetof({record}, {field}) == {offset}, "
                         f'"{record}.{field} offset");')
    return "\n".join(lines) + "\n"


def compiles(cc, include_dir, source):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "layout.c")
        with open(path, "w") as f:
            f.write(source)
        run = subprocess.run([cc, "-std=c11", "-fsyntax-only", "-I", include_dir, path],
                             capture_output=True, text=True)
        return run.returncode == 0, run.stderr


def variant(cls, change):
    """A copy of a record class with its field list changed."""
    return type(cls.__name__, (ctypes.Structure,), {"_fields_": change(list(cls._fields_))})


def refuses(exc, f):
    try:
        f()
    except exc as e:
        return str(e)
    return None


def main():
    header_path, cc = sys.argv[1:3]
    text = open(header_path).read()
    include_dir = os.path.dirname(os.path.dirname(os.path.abspath(header_path)))

    # The table against the header's declarations.
    records = header_records.records(text)
    expect(sorted(records) == sorted(pexal.LAYOUT), "LAYOUT has every record of the header")
    for name, fields in records.items():
        table = [(f, t) for _, f, t in pexal.LAYOUT.get(name, (0, []))[1]]
        expect(table == fields, f"LAYOUT[{name}]: the header's fields and types, in order")
    functions = header_records.functions(text)
    expect(functions == pexal.FUNCTIONS, "FUNCTIONS: every function of the header, its types")

    # The table against the compiler, and a planted wrong offset caught.
    ok, err = compiles(cc, include_dir, c_checks(pexal.LAYOUT))
    expect(ok, "the C compiler agrees with LAYOUT's offsets and sizes" + ("" if ok else ":\n" + err))
    wrong = {k: (s, list(f)) for k, (s, f) in pexal.LAYOUT.items()}
    off, field, t = wrong["CameraDesc"][1][20]
    wrong["CameraDesc"][1][20] = (off + 4, field, t)
    expect(not compiles(cc, include_dir, c_checks(wrong))[0],
           f"a wrong offset in the table (CameraDesc.{field}) does not compile")

    # The import check against planted mistakes in the ctypes records.
    def drop(name):
        return lambda fs: [f for f in fs if f[0] != name]

    def retype(name, t):
        return lambda fs: [(f[0], t) if f[0] == name else f for f in fs]

    mistakes = [
        ("CameraDesc", drop("padding0"), "CameraDesc without padding0 (the next fields move)"),
        ("MeshDesc", drop("padding3"), "MeshDesc without its last padding word (same size)"),
        ("MeshDesc", retype("mesh_type", ctypes.c_uint16), "MeshDesc.mesh_type 16 bits wide"),
        ("RenderOptionsDesc", retype("total_threads", ctypes.c_uint32),
         "RenderOptionsDesc.total_threads 32 bits wide"),
        ("MeshDesc", retype("bit_depth", ctypes.c_uint32), "MeshDesc.bit_depth unsigned"),
        ("CameraDesc", retype("poly_forward_u", ctypes.c_double * 9),
         "CameraDesc.poly_forward_u one element short"),
        ("ArrayDesc2D", retype("rows", ctypes.c_uint64), "ArrayDesc2D.rows 64 bits wide"),
    ]
    for name, change, what in mistakes:
        cls = variant(getattr(pexal, name), change)
        message = refuses(pexal.LayoutError, lambda: pexal.check_layout(cls, name))
        expect(message is not None, f"the import check refuses {what}: {message}")

    # Arrays.
    mesh = pexal.MeshDesc()
    conn = np.array([[0, 1, 2]])  # numpy's default integer: int64
    message = refuses(TypeError, lambda: mesh.attach("connectivity", conn))
    expect(message is not None and "int64" in message, f"int64 connectivity refused: {message}")
    coords = np.zeros((3, 3), dtype=np.float32)
    message = refuses(TypeError, lambda: mesh.attach("coords", coords))
    expect(message is not None, f"float32 coordinates refused: {message}")
    coords = np.zeros((3, 4))[:, :3]
    message = refuses(ValueError, lambda: mesh.attach("coords", coords))
    expect(message is not None, f"a sliced coordinate view refused: {message}")
    uvs = np.zeros((2, 3)).T
    message = refuses(ValueError, lambda: mesh.attach("uvs", uvs))
    expect(message is not None, f"a transposed UV array refused: {message}")
    message = refuses(ValueError, lambda: mesh.attach("coords", np.zeros((3, 2))))
    expect(message is not None, f"coordinates with 2 columns refused: {message}")
    conn = np.array([[0, 1, 2], [2, 1, 3]], dtype=np.uint32)
    mesh.attach("connectivity", conn)
    expect((mesh.connectivity.data, mesh.connectivity.rows, mesh.connectivity.cols)
           == (conn.ctypes.data, 2, 3), "a uint32 connectivity array is taken as it is")

    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
