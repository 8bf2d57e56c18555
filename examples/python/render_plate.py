#!/usr/bin/env python3
"""Renders the example plate through the ctypes binding and saves PNG files.

The scene is the one of the example host examples/plate_stereo.cpp, built
here in numpy the same way: a 0.1 m plate covered with a generated 2048 x
2048 speckle texture, stretched and bent over five frames, seen by a stereo
pair of cameras 20 degrees apart. One frame of one element kind is rendered
into a numpy array (memory output) and written as an 8-bit grey PNG per
camera, with the samples the host's 8-bit tiff files hold:

    OUT/<element>/cam0_frame<F>.png, OUT/<element>/cam1_frame<F>.png

Usage: render_plate.py [--lib PATH] [--element quad4|tri3|quad8] [--frame F] [OUT]

The library is found as pexal.load() finds it: --lib, $PEXAL_LIBRARY, or the
system's library search.
"""
import argparse
import math
import os
import struct
import sys
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pexal  # noqa: E402

# The scene of plate_stereo.cpp.
PLATE_SIDE = 0.1  # metres
FRAMES = 5
STRETCH = 0.02
BOW = 0.004
TEXTURE_SIDE = 2048
PIXELS = (1224, 1024)
PIXEL_SIZE = 6.9e-6
FOCAL_LENGTH = 0.025
SEPARATION = 20.0 * math.pi / 180.0
BORDER_FACTOR = 1.25
VARIANTS = {"quad4": (4, 40), "tri3": (0, 40), "quad8": (5, 20)}  # mesh_type, cells per side


def splitmix64(seed, count):
    """count numbers of the host's splitmix64 generator, as uniform doubles in [0, 1)."""
    mask = (1 << 64) - 1
    state = seed
    out = np.empty(count, dtype=np.float64)
    for i in range(count):
        state = (state + 0x9E3779B97F4A7C15) & mask
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        z ^= z >> 31
        out[i] = float(z >> 11) * 2.0 ** -53  # exact: 53 bits times a power of two
    return out


def speckle(width, height, dot_radius, coverage, seed):
    """The host's speckle texture: dark dots with a one-texel soft rim, the
    darkest dot winning where they overlap (so the dots can be drawn in any
    order: here all at once)."""
    light, dark = 225.0, 25.0
    texels = np.full((height, width), int(light), dtype=np.uint8)
    area = float(width) * height
    dot_area = math.pi * dot_radius * dot_radius
    dots = int(-math.log(1.0 - coverage) * area / dot_area + 0.5)
    u = splitmix64(seed, 3 * dots).reshape(dots, 3)
    cx = u[:, 0] * width
    cy = u[:, 1] * height
    r = dot_radius * (0.7 + 0.6 * u[:, 2])
    x0 = np.maximum(0, np.floor(cx - r - 1)).astype(np.int64)
    x1 = np.minimum(width - 1, (cx + r + 1).astype(np.int64))
    y0 = np.maximum(0, np.floor(cy - r - 1)).astype(np.int64)
    y1 = np.minimum(height - 1, (cy + r + 1).astype(np.int64))
    span = int(max((x1 - x0).max(), (y1 - y0).max())) + 1
    offs = np.arange(span)
    for lo in range(0, dots, 2048):
        sl = slice(lo, min(dots, lo + 2048))
        xs = x0[sl, None, None] + offs[None, None, :]
        ys = y0[sl, None, None] + offs[None, :, None]
        inside = (xs <= x1[sl, None, None]) & (ys <= y1[sl, None, None])
        dx = (xs.astype(np.float64) + 0.5) - cx[sl, None, None]
        dy = (ys.astype(np.float64) + 0.5) - cy[sl, None, None]
        edge = np.clip((np.sqrt(dx * dx + dy * dy) - r[sl, None, None]) + 0.5, 0.0, 1.0)
        v = (dark + (light - dark) * edge + 0.5).astype(np.uint8)  # truncates, as the host
        xs, ys, v = np.broadcast_arrays(xs, ys, v)
        np.minimum.at(texels, (ys[inside], xs[inside]), v[inside])
    return texels


class Placement:
    # The host's plate: upright in the plane x = 0, centred on the origin,
    # facing +x; plate axis a along world -z, b along world +y.
    origin = (0.0, -0.5 * PLATE_SIDE, 0.5 * PLATE_SIDE)
    axis_a = (0.0, 0.0, -1.0)
    axis_b = (0.0, 1.0, 0.0)

    @classmethod
    def normal(cls):
        a, b = cls.axis_a, cls.axis_b
        return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def make_plate(mesh_type, cells, width, height):
    """Nodes (planar a, b; world coordinates; UVs) and connectivity of the
    host's plate, in the host's node and element order."""
    quadratic = mesh_type in (2, 5, 6)
    order = 2 if quadratic else 1
    grid_a, grid_b = order * cells + 1, order * cells + 1
    index = np.full((grid_b, grid_a), -1, dtype=np.int64)
    planar = []
    for j in range(grid_b):
        for i in range(grid_a):
            if mesh_type == 5 and i % 2 == 1 and j % 2 == 1:
                continue  # Quad8 has no centre nodes
            index[j, i] = len(planar)
            planar.append((width * i / (grid_a - 1), height * j / (grid_b - 1)))
    ab = np.array(planar, dtype=np.float64)
    a, b = ab[:, 0], ab[:, 1]
    o, ax, bx = Placement.origin, Placement.axis_a, Placement.axis_b
    coords = np.stack([(o[k] + a * ax[k]) + b * bx[k] for k in range(3)], axis=1)
    uvs = np.stack([a / width, 1.0 - b / height], axis=1)
    conn = []
    for cj in range(cells):
        for ci in range(cells):
            i, j = ci * order, cj * order
            at = lambda di, dj: index[j + dj, i + di]  # noqa: E731
            if mesh_type in (0, 1):
                conn.append((at(0, 0), at(1, 0), at(1, 1)))
                conn.append((at(0, 0), at(1, 1), at(0, 1)))
            elif mesh_type == 4:
                conn.append((at(0, 0), at(1, 0), at(1, 1), at(0, 1)))
            elif mesh_type == 5:
                conn.append((at(0, 0), at(2, 0), at(2, 2), at(0, 2), at(1, 0), at(2, 1), at(1, 2),
                             at(0, 1)))
            else:
                raise ValueError(f"mesh type {mesh_type} is not one of the host's plates")
    # The library reads 32-bit node indices: numpy's default int64 would be refused.
    connectivity = np.array(conn, dtype=np.uint32)
    return ab, np.ascontiguousarray(coords), np.ascontiguousarray(uvs), connectivity


def stretch_and_bend(planar, frames, stretch, bow, width):
    """The host's displacements (frames x nodes x 3): a stretch along a and a
    parabolic bow along the normal, growing linearly over the frames."""
    n = Placement.normal()
    half = 0.5 * width
    a = planar[:, 0]
    d = np.zeros((frames, len(a), 3), dtype=np.float64)
    for f in range(frames):
        t = float(f) / (frames - 1) if frames > 1 else 0.0
        s = (a - half) / half
        along = t * stretch * (a - half)
        out = t * bow * (1.0 - s * s)
        for k in range(3):
            d[f, :, k] = along * Placement.axis_a[k] + out * n[k]
    return d


def textured_mesh(mesh_type, coords, connectivity, uvs, texture, displacements=None):
    m = pexal.MeshDesc()
    m.mesh_type = mesh_type
    m.attach("coords", coords)
    m.attach("connectivity", connectivity)
    if displacements is not None:
        m.attach("displacements", displacements)
    m.shader_tag = 0  # texture
    m.texture_storage = 0  # 8-bit texels
    m.attach("texture_u8", texture[None, :, :])
    m.attach("uvs", uvs)
    m.tex_sample = 1  # bilinear
    m.bit_depth = -1
    m.scale_strategy = 0
    return m


def hypot3(x, y, z):
    """The host's std::hypot(x, y, z), operation for operation (GCC's
    libstdc++): the camera distance must be the same double."""
    x, y, z = abs(x), abs(y), abs(z)
    a = (z if y < z else y) if x < y else (z if x < z else x)
    if a == 0:
        return 0.0
    return a * math.sqrt((x / a) * (x / a) + (y / a) * (y / a) + (z / a) * (z / a))


def make_camera(position, angles, target):
    c = pexal.CameraDesc()
    c.pixels_x, c.pixels_y = PIXELS
    c.pixel_size_x = c.pixel_size_y = PIXEL_SIZE
    c.pos_x, c.pos_y, c.pos_z = position
    c.rot_alpha_z, c.rot_beta_y, c.rot_gamma_x = angles
    c.roi_cent_x, c.roi_cent_y, c.roi_cent_z = target
    c.focal_length = FOCAL_LENGTH
    c.sub_sample = 2
    return c


def to_samples(image):
    """8-bit samples as the library's tiff writer makes them from values
    taken as they are: clamped to [0, 255] (NaN gives 255), rounded half away
    from zero."""
    y = np.where(image < 255.0, image, 255.0)
    z = np.where(y > 0.0, y, 0.0)
    r = np.floor(z)
    return (r + (z - r >= 0.5)).astype(np.uint8)


def write_png(path, samples):
    """An 8-bit grey PNG, written whole into a temporary name and renamed."""
    h, w = samples.shape
    rows = np.concatenate([np.zeros((h, 1), dtype=np.uint8), samples], axis=1)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows.tobytes(), 6)) + chunk(b"IEND", b""))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out", nargs="?", default="out-python")
    ap.add_argument("--lib", help="path of libpexal (default: $PEXAL_LIBRARY or the system's)")
    ap.add_argument("--element", choices=sorted(VARIANTS), default="quad4")
    ap.add_argument("--frame", type=int, default=FRAMES - 1, choices=range(FRAMES))
    args = ap.parse_args()
    lib = pexal.load(args.lib)

    texture = speckle(TEXTURE_SIDE, TEXTURE_SIDE, 5.0, 0.5, 2024)

    # Camera placement as the host does it, on the reference plate.
    _, ref_coords, ref_uvs, ref_conn = make_plate(4, 1, PLATE_SIDE, PLATE_SIDE)
    reference = textured_mesh(4, ref_coords, ref_conn, ref_uvs, texture)
    target = lib.roi_cent_over_meshes(reference)
    _, ang0, _, _ = lib.pos_stereo_pair(target, 1.0, SEPARATION, 0.0)
    framed = lib.pos_frame_meshes(reference, PIXELS, (PIXEL_SIZE, PIXEL_SIZE), FOCAL_LENGTH, ang0,
                                  BORDER_FACTOR, 0, target=target)
    distance = hypot3(framed[0] - target[0], framed[1] - target[1], framed[2] - target[2])
    pos0, ang0, pos1, ang1 = lib.pos_stereo_pair(target, distance, SEPARATION, 0.0)
    cameras = [make_camera(pos0, ang0, target), make_camera(pos1, ang1, target)]

    mesh_type, cells = VARIANTS[args.element]
    planar, coords, uvs, connectivity = make_plate(mesh_type, cells, PLATE_SIDE, PLATE_SIDE)
    displacements = stretch_and_bend(planar, FRAMES, STRETCH, BOW, PLATE_SIDE)
    # One frame, as the host renders it: a one-frame displacement array.
    mesh = textured_mesh(mesh_type, coords, connectivity, uvs, texture,
                         np.ascontiguousarray(displacements[args.frame:args.frame + 1]))

    threads = min(os.cpu_count() or 1, 256)
    options = pexal.RenderOptionsDesc()
    options.render_mode = 1
    options.total_threads = threads
    options.geom_workers_per_job = threads
    options.raster_workers_per_job = threads
    options.geom_jobs_in_flight = 2
    options.frame_batch_size = 2
    options.save_strategy = 1  # memory
    options.validate_input_mode = 2
    options.background_value = 0.0

    images, output = pexal.output_array(lib.calc_output_dims(mesh, cameras, options))
    lib.raster(mesh, cameras, options, None, output)

    out_dir = os.path.join(args.out, args.element)
    os.makedirs(out_dir, exist_ok=True)
    for cam in range(len(cameras)):
        path = os.path.join(out_dir, f"cam{cam}_frame{args.frame}.png")
        write_png(path, to_samples(images[cam, 0, 0]))
        print(f"{path}: {images.shape[4]} x {images.shape[3]}, 8-bit grey")


if __name__ == "__main__":
    main()
