#!/usr/bin/env python3
"""Test: the Python example's image equals the example host's, sample for sample.

Runs the host (examples/plate_stereo.cpp) and render_plate.py into a work
directory and compares each PNG the script writes with the host's 8-bit tiff
file of the same element kind, camera and frame: same size, same samples.

Usage: check_render.py PLATE_STEREO LIBPEXAL WORK_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pexal  # noqa: E402


def read_tiff(path):
    """The samples of an 8-bit grey, uncompressed, one-strip little-endian tiff."""
    data = open(path, "rb").read()
    if data[:4] != b"II*\x00":
        raise ValueError(f"{path}: not a little-endian tiff")
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if kind == 3 and n == 1:
            value &= 0xFFFF
        tags[tag] = value
    width, height, bits, compression = tags[256], tags[257], tags[258], tags[259]
    if bits != 8 or compression != 1:
        raise ValueError(f"{path}: {bits}-bit samples, compression {compression}")
    start = tags[273]
    return np.frombuffer(data, dtype=np.uint8, count=width * height, offset=start).reshape(
        height, width)


def read_png(path):
    """The samples of an 8-bit grey PNG whose rows all use filter 0 (as
    render_plate.py writes them)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (n,) = struct.unpack_from(">I", data, pos)
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + n)
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError(f"{path}: bad CRC in {kind}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    width, height, depth, colour = header[:4]
    if (depth, colour) != (8, 0):
        raise ValueError(f"{path}: not 8-bit grey")
    rows = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(height, width + 1)
    if rows[:, 0].any():
        raise ValueError(f"{path}: a row with a filter other than 0")
    return rows[:, 1:]


def main():
    host, lib, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([host, os.path.join(work, "host")], check=True, stdout=subprocess.DEVNULL)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "render_plate.py")
    failures = 0
    for element, frame in (("quad4", 4), ("quad8", 2)):
        subprocess.run([sys.executable, script, "--lib", lib, "--element", element, "--frame",
                        str(frame), os.path.join(work, "python")], check=True)
        for cam in (0, 1):
            name = f"cam{cam}_frame{frame}"
            want = read_tiff(os.path.join(work, "host", element, name + ".tiff"))
            got = read_png(os.path.join(work, "python", element, name + ".png"))
            if got.shape != want.shape:
                print(f"{element}/{name}: {got.shape} against the host's {want.shape}")
                failures += 1
                continue
            differ = int(np.count_nonzero(got != want))
            plate = int(np.count_nonzero(want))
            print(f"{element}/{name}: {differ} of {want.size} samples differ "
                  f"({plate} off the black background in the host's image)")
            # An all-background pair would also agree: the plate must show.
            if differ or plate < want.size // 4:
                failures += 1
    # A failing call raises with the library's error name.
    try:
        pexal.load(lib).raster(pexal.MeshDesc(), pexal.CameraDesc(), pexal.RenderOptionsDesc())
        print("a render of empty records did not fail")
        failures += 1
    except pexal.PexalError as e:
        print(f"a render of empty records fails with {e.name!r}")
        failures += e.name == ""
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
