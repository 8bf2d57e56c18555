"""A ctypes binding of libpexal's C interface (include/pexal/pexal.h).

Every record of the header is a ctypes.Structure below, field for field and
with its padding words spelled out, and every function of the header is
bound with its argument and result types. At import each record is checked
against LAYOUT, a table of the C header's offsets and types on 64-bit
targets (the test command holds the table to the C compiler's offsetof and
sizeof): a field left out, a padding word forgotten, a wrong integer width
or signedness fails the import with LayoutError instead of handing the
library a record whose later fields it reads from the wrong bytes.

The records hold raw pointers into the caller's arrays. Set array fields
with Record.attach(field, array, ...), which checks the array's element
type, shape and memory layout, refuses what the library would read wrongly
(numpy's default int64 connectivity, float32 coordinates, a transposed or
sliced view), and keeps the array alive as long as the record.

    import numpy as np, pexal
    lib = pexal.load()                        # or pexal.load("/path/libpexal.so")
    mesh = pexal.MeshDesc()
    mesh.attach("coords", coords)             # float64, nodes x 3
    mesh.attach("connectivity", conn)         # uint32, elements x nodes per element
    ...
    images, out = pexal.output_array(lib.calc_output_dims(meshes, cameras, options))
    lib.raster(meshes, cameras, options, None, out)   # raises pexal.PexalError

This is an example binding, not a package.
"""
import ctypes
import ctypes.util
import os
import sys

import numpy as np

__all__ = [
    "ArrayDesc2D", "ArrayDesc3D", "MeshDesc", "CameraDesc", "RenderOptionsDesc",
    "OutputArrayDesc", "OutputDims", "LAYOUT", "FUNCTIONS", "LayoutError", "PexalError",
    "Library", "load", "output_array", "check_layout",
]

u8, u16, u32, i32, f64 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_int32, ctypes.c_double


class LayoutError(ImportError):
    """A record of this module does not match the C header's layout."""


class PexalError(RuntimeError):
    """A library call returned 1; .name is the text of pexalGetLastError."""

    def __init__(self, function, name):
        super().__init__(f"{function} failed: {name}")
        self.function = function
        self.name = name


class _Record(ctypes.Structure):
    """A header record. attach() sets an ArrayDesc field from a numpy array."""

    # Element type and column count of each array field, and whether the
    # array is two-dimensional (ArrayDesc2D) or three-dimensional.
    _arrays = {}

    def attach(self, field, array, dtype=None):
        """Points the ArrayDesc field at array (None clears it). The array
        must already have the element type the field takes (for the texture
        and the function UVs: the one given as dtype) and be C-contiguous;
        nothing is converted behind the caller's back."""
        shape = self._arrays.get(field)
        if shape is None:
            raise AttributeError(f"{type(self).__name__}.{field} is not an array field")
        dims, want_dtype, cols = shape
        if dtype is not None:
            want_dtype = np.dtype(dtype)
        desc_type = ArrayDesc2D if dims == 2 else ArrayDesc3D
        if array is None:
            setattr(self, field, desc_type())
            self._kept().pop(field, None)
            return
        a = _checked_array(f"{type(self).__name__}.{field}", array, want_dtype, dims, cols)
        if dims == 2:
            desc = ArrayDesc2D(a.ctypes.data if a.size else None, a.shape[0], a.shape[1])
        else:
            desc = ArrayDesc3D(a.ctypes.data if a.size else None, *a.shape)
        setattr(self, field, desc)
        self._kept()[field] = a

    def _kept(self):
        if "_keep" not in self.__dict__:
            self._keep = {}
        return self._keep


def _checked_array(what, array, dtype, dims, cols):
    if not isinstance(array, np.ndarray):
        raise TypeError(f"{what}: a numpy array is needed, got {type(array).__name__}")
    if dtype is not None and array.dtype != dtype:
        hint = ""
        if array.dtype == np.int64 and dtype == np.uint32:
            hint = " (numpy's default integer type; the library reads 32-bit indices)"
        raise TypeError(f"{what}: elements must be {dtype}, got {array.dtype}{hint}; "
                        f"convert with np.asarray(a, dtype=np.{dtype.name})")
    if array.ndim != dims:
        raise ValueError(f"{what}: {dims} dimensions needed, got shape {array.shape}")
    if cols is not None and array.shape[-1] != cols:
        raise ValueError(f"{what}: {cols} columns needed, got shape {array.shape}")
    if not (array.flags.c_contiguous and array.flags.aligned):
        raise ValueError(f"{what}: the array must be C-contiguous and aligned (a transposed "
                         f"or sliced view is not); pass np.ascontiguousarray(a)")
    if array.dtype.byteorder == ">":
        raise ValueError(f"{what}: big-endian elements; the library reads little-endian")
    if any(n > 0xFFFFFFFF for n in array.shape):
        raise ValueError(f"{what}: an extent does not fit 32 bits: {array.shape}")
    return array


class ArrayDesc2D(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("rows", u32), ("cols", u32)]


class ArrayDesc3D(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("dim0", u32), ("dim1", u32), ("dim2", u32)]


class MeshDesc(_Record):
    _fields_ = [
        ("mesh_type", u32),
        ("coords", ArrayDesc2D),
        ("connectivity", ArrayDesc2D),
        ("displacements", ArrayDesc3D),
        ("padding0", u32),
        ("shader_tag", u32),
        ("uvs", ArrayDesc2D),
        ("texture_f64", ArrayDesc3D),
        ("texture_u8", ArrayDesc3D),
        ("texture_u16", ArrayDesc3D),
        ("texture_storage", u32),
        ("tex_sample", u32),
        ("tex_sample_mode", u32),
        ("bit_depth", i32),
        ("scale_strategy", u32),
        ("padding1", u32),
        ("range_min", f64),
        ("range_max", f64),
        ("nodal_field", ArrayDesc3D),
        ("scale_over", u32),
        ("func_builtin", u32),
        ("func_coord_mode", u32),
        ("padding2", u32),
        ("func_header", f64 * 6),
        ("func_constant", f64 * 4),
        ("func_linear", f64 * 12),
        ("func_quadratic", f64 * 24),
        ("func_sin_cos", f64 * 14),
        ("func_checker", f64 * 2),
        ("func_dots", f64 * 1),
        ("func_normal_z", f64 * 8),
        ("func_cos_grid", f64 * 6),
        ("reserved", u8 * 32),
        ("normal_type", u32),
        ("padding3", u32),
    ]
    _arrays = {
        "coords": (2, np.dtype(np.float64), 3),
        "connectivity": (2, np.dtype(np.uint32), None),
        "displacements": (3, np.dtype(np.float64), 3),
        "uvs": (2, np.dtype(np.float64), 2),
        "texture_f64": (3, np.dtype(np.float64), None),
        "texture_u8": (3, np.dtype(np.uint8), None),
        "texture_u16": (3, np.dtype(np.uint16), None),
        "nodal_field": (3, np.dtype(np.float64), None),
    }


class CameraDesc(_Record):
    _fields_ = [
        ("pixels_x", u32),
        ("pixels_y", u32),
        ("pixel_size_x", f64),
        ("pixel_size_y", f64),
        ("pos_x", f64),
        ("pos_y", f64),
        ("pos_z", f64),
        ("rot_alpha_z", f64),
        ("rot_beta_y", f64),
        ("rot_gamma_x", f64),
        ("roi_cent_x", f64),
        ("roi_cent_y", f64),
        ("roi_cent_z", f64),
        ("focal_length", f64),
        ("sub_sample", u32),
        ("padding0", u32),
        ("distortion_model", u32),
        ("padding1", u32),
        ("k1", f64),
        ("k2", f64),
        ("k3", f64),
        ("k4", f64),
        ("k5", f64),
        ("k6", f64),
        ("p1", f64),
        ("p2", f64),
        ("poly_order", u32),
        ("poly_has_forward", u8),
        ("poly_has_inv", u8),
        ("padding2", u8 * 2),
        ("poly_forward_u", f64 * 10),
        ("poly_forward_v", f64 * 10),
        ("poly_inv_u", f64 * 10),
        ("poly_inv_v", f64 * 10),
        ("psf_type", u32),
        ("padding3", u32),
        ("psf_sigma_x", f64),
        ("psf_sigma_y", f64),
        ("psf_angle", f64),
        ("psf_support_px", f64),
        ("psf_separable", u32),
        ("padding4", u32),
        ("coord_sys", u32),
        ("subpx_centre_map", u32),
    ]


class RenderOptionsDesc(_Record):
    _fields_ = [
        ("render_mode", u32),
        ("total_threads", u16),
        ("frame_batch_size", u16),
        ("geom_jobs_in_flight", u16),
        ("geom_workers_per_job", u16),
        ("geometry_scheduling_mode", u32),
        ("raster_workers_per_job", u16),
        ("padding0", u16),
        ("save_strategy", u32),
        ("image_mode", u32),
        ("hull_mode", u32),
        ("newton_seed_mode", u32),
        ("newton_seed_reuse", u32),
        ("validate_input_mode", u32),
        ("report_mode", u32),
        ("tile_size_min", u16),
        ("tile_size_max", u16),
        ("padding1", u32),
        ("background_value", f64),
        ("async_save", u8),
        ("padding2", u8),
        ("tile_size_override", u16),
        ("global_subpx_tile_size_min", u16),
        ("global_subpx_tile_size_max", u16),
        ("global_subpx_tile_size_override", u16),
        ("global_subpx_stripe_size_min", u16),
        ("global_subpx_stripe_size_max", u16),
        ("global_subpx_stripe_size_override", u16),
        ("save_frame_buff_count", u32),
        ("image_format", u32),
        ("bit_depth", u32),
        ("scale_strategy", u32),
        ("range_min", f64),
        ("range_max", f64),
        ("diag_solver_table", u8),
        ("diag_iters", u8),
        ("diag_xi", u8),
        ("diag_eta", u8),
        ("diag_conv", u8),
        ("diag_jdet", u8),
        ("diag_tile_timing", u8),
        ("diag_tile_density", u8),
        ("diag_tile_occupancy", u8),
        ("diag_depth", u8),
        ("diag_earlyout", u8),
        ("diag_occupancy", u8),
        ("diag_normals", u8),
        ("padding3", u8 * 3),
        ("buffer_mode", u32),
        ("output_name_format", ctypes.c_char_p),
    ]


class OutputArrayDesc(_Record):
    _fields_ = [
        ("data", ctypes.POINTER(f64)),
        ("cameras", u32),
        ("frames", u32),
        ("planes", u32),
        ("height", u32),
        ("width", u32),
    ]


class OutputDims(ctypes.Structure):
    _fields_ = [("cameras", u32), ("frames", u32), ("planes", u32), ("height", u32), ("width", u32)]


# The C header's records on 64-bit targets: size, then (offset, field, C type)
# in declaration order. The test command compiles these numbers against the
# header (check_binding.py); the import below holds the ctypes records to them.
LAYOUT = {
    "ArrayDesc2D": (16, [
        (   0, "data", "const void*"),
        (   8, "rows", "uint32_t"),
        (  12, "cols", "uint32_t"),
    ]),
    "ArrayDesc3D": (24, [
        (   0, "data", "const void*"),
        (   8, "dim0", "uint32_t"),
        (  12, "dim1", "uint32_t"),
        (  16, "dim2", "uint32_t"),
    ]),
    "MeshDesc": (896, [
        (   0, "mesh_type", "uint32_t"),
        (   8, "coords", "ArrayDesc2D"),
        (  24, "connectivity", "ArrayDesc2D"),
        (  40, "displacements", "ArrayDesc3D"),
        (  64, "padding0", "uint32_t"),
        (  68, "shader_tag", "uint32_t"),
        (  72, "uvs", "ArrayDesc2D"),
        (  88, "texture_f64", "ArrayDesc3D"),
        ( 112, "texture_u8", "ArrayDesc3D"),
        ( 136, "texture_u16", "ArrayDesc3D"),
        ( 160, "texture_storage", "uint32_t"),
        ( 164, "tex_sample", "uint32_t"),
        ( 168, "tex_sample_mode", "uint32_t"),
        ( 172, "bit_depth", "int32_t"),
        ( 176, "scale_strategy", "uint32_t"),
        ( 180, "padding1", "uint32_t"),
        ( 184, "range_min", "double"),
        ( 192, "range_max", "double"),
        ( 200, "nodal_field", "ArrayDesc3D"),
        ( 224, "scale_over", "uint32_t"),
        ( 228, "func_builtin", "uint32_t"),
        ( 232, "func_coord_mode", "uint32_t"),
        ( 236, "padding2", "uint32_t"),
        ( 240, "func_header", "double[6]"),
        ( 288, "func_constant", "double[4]"),
        ( 320, "func_linear", "double[12]"),
        ( 416, "func_quadratic", "double[24]"),
        ( 608, "func_sin_cos", "double[14]"),
        ( 720, "func_checker", "double[2]"),
        ( 736, "func_dots", "double[1]"),
        ( 744, "func_normal_z", "double[8]"),
        ( 808, "func_cos_grid", "double[6]"),
        ( 856, "reserved", "uint8_t[32]"),
        ( 888, "normal_type", "uint32_t"),
        ( 892, "padding3", "uint32_t"),
    ]),
    "CameraDesc": (568, [
        (   0, "pixels_x", "uint32_t"),
        (   4, "pixels_y", "uint32_t"),
        (   8, "pixel_size_x", "double"),
        (  16, "pixel_size_y", "double"),
        (  24, "pos_x", "double"),
        (  32, "pos_y", "double"),
        (  40, "pos_z", "double"),
        (  48, "rot_alpha_z", "double"),
        (  56, "rot_beta_y", "double"),
        (  64, "rot_gamma_x", "double"),
        (  72, "roi_cent_x", "double"),
        (  80, "roi_cent_y", "double"),
        (  88, "roi_cent_z", "double"),
        (  96, "focal_length", "double"),
        ( 104, "sub_sample", "uint32_t"),
        ( 108, "padding0", "uint32_t"),
        ( 112, "distortion_model", "uint32_t"),
        ( 116, "padding1", "uint32_t"),
        ( 120, "k1", "double"),
        ( 128, "k2", "double"),
        ( 136, "k3", "double"),
        ( 144, "k4", "double"),
        ( 152, "k5", "double"),
        ( 160, "k6", "double"),
        ( 168, "p1", "double"),
        ( 176, "p2", "double"),
        ( 184, "poly_order", "uint32_t"),
        ( 188, "poly_has_forward", "uint8_t"),
        ( 189, "poly_has_inv", "uint8_t"),
        ( 190, "padding2", "uint8_t[2]"),
        ( 192, "poly_forward_u", "double[10]"),
        ( 272, "poly_forward_v", "double[10]"),
        ( 352, "poly_inv_u", "double[10]"),
        ( 432, "poly_inv_v", "double[10]"),
        ( 512, "psf_type", "uint32_t"),
        ( 516, "padding3", "uint32_t"),
        ( 520, "psf_sigma_x", "double"),
        ( 528, "psf_sigma_y", "double"),
        ( 536, "psf_angle", "double"),
        ( 544, "psf_support_px", "double"),
        ( 552, "psf_separable", "uint32_t"),
        ( 556, "padding4", "uint32_t"),
        ( 560, "coord_sys", "uint32_t"),
        ( 564, "subpx_centre_map", "uint32_t"),
    ]),
    "RenderOptionsDesc": (144, [
        (   0, "render_mode", "uint32_t"),
        (   4, "total_threads", "uint16_t"),
        (   6, "frame_batch_size", "uint16_t"),
        (   8, "geom_jobs_in_flight", "uint16_t"),
        (  10, "geom_workers_per_job", "uint16_t"),
        (  12, "geometry_scheduling_mode", "uint32_t"),
        (  16, "raster_workers_per_job", "uint16_t"),
        (  18, "padding0", "uint16_t"),
        (  20, "save_strategy", "uint32_t"),
        (  24, "image_mode", "uint32_t"),
        (  28, "hull_mode", "uint32_t"),
        (  32, "newton_seed_mode", "uint32_t"),
        (  36, "newton_seed_reuse", "uint32_t"),
        (  40, "validate_input_mode", "uint32_t"),
        (  44, "report_mode", "uint32_t"),
        (  48, "tile_size_min", "uint16_t"),
        (  50, "tile_size_max", "uint16_t"),
        (  52, "padding1", "uint32_t"),
        (  56, "background_value", "double"),
        (  64, "async_save", "uint8_t"),
        (  65, "padding2", "uint8_t"),
        (  66, "tile_size_override", "uint16_t"),
        (  68, "global_subpx_tile_size_min", "uint16_t"),
        (  70, "global_subpx_tile_size_max", "uint16_t"),
        (  72, "global_subpx_tile_size_override", "uint16_t"),
        (  74, "global_subpx_stripe_size_min", "uint16_t"),
        (  76, "global_subpx_stripe_size_max", "uint16_t"),
        (  78, "global_subpx_stripe_size_override", "uint16_t"),
        (  80, "save_frame_buff_count", "uint32_t"),
        (  84, "image_format", "uint32_t"),
        (  88, "bit_depth", "uint32_t"),
        (  92, "scale_strategy", "uint32_t"),
        (  96, "range_min", "double"),
        ( 104, "range_max", "double"),
        ( 112, "diag_solver_table", "uint8_t"),
        ( 113, "diag_iters", "uint8_t"),
        ( 114, "diag_xi", "uint8_t"),
        ( 115, "diag_eta", "uint8_t"),
        ( 116, "diag_conv", "uint8_t"),
        ( 117, "diag_jdet", "uint8_t"),
        ( 118, "diag_tile_timing", "uint8_t"),
        ( 119, "diag_tile_density", "uint8_t"),
        ( 120, "diag_tile_occupancy", "uint8_t"),
        ( 121, "diag_depth", "uint8_t"),
        ( 122, "diag_earlyout", "uint8_t"),
        ( 123, "diag_occupancy", "uint8_t"),
        ( 124, "diag_normals", "uint8_t"),
        ( 125, "padding3", "uint8_t[3]"),
        ( 128, "buffer_mode", "uint32_t"),
        ( 136, "output_name_format", "const char*"),
    ]),
    "OutputArrayDesc": (32, [
        (   0, "data", "double*"),
        (   8, "cameras", "uint32_t"),
        (  12, "frames", "uint32_t"),
        (  16, "planes", "uint32_t"),
        (  20, "height", "uint32_t"),
        (  24, "width", "uint32_t"),
    ]),
    "OutputDims": (20, [
        (   0, "cameras", "uint32_t"),
        (   4, "frames", "uint32_t"),
        (   8, "planes", "uint32_t"),
        (  12, "height", "uint32_t"),
        (  16, "width", "uint32_t"),
    ]),
}

_SCALARS = {
    "uint8_t": u8, "uint16_t": u16, "uint32_t": u32, "int32_t": i32, "double": f64,
    "const void*": ctypes.c_void_p, "double*": ctypes.POINTER(f64), "const char*": ctypes.c_char_p,
    "char*": ctypes.c_char_p,
}


def _ctype_of(c_type):
    """The ctypes type that stands for a C type of the header."""
    base, _, extent = c_type.partition("[")
    t = _SCALARS.get(base) or globals().get(base)
    if t is None:
        raise LayoutError(f"no ctypes type for the C type {c_type!r}")
    return t * int(extent[:-1]) if extent else t


def check_layout(cls, name=None):
    """Raises LayoutError unless cls has exactly the fields, types, offsets
    and size that LAYOUT gives for the record name (default: cls's name)."""
    name = name or cls.__name__
    size, fields = LAYOUT[name]
    have = [(f[0], f[1]) for f in cls._fields_]
    names = [f[0] for f in have]
    want = [f[1] for f in fields]
    if names != want:
        missing = [n for n in want if n not in names]
        extra = [n for n in names if n not in want]
        raise LayoutError(f"{name}: fields differ from the header (missing {missing}, "
                          f"not in the header {extra}, or out of order)")
    for (offset, field, c_type), (_, t) in zip(fields, have):
        expect = _ctype_of(c_type)
        same = t == expect or (hasattr(t, "_length_") and hasattr(expect, "_length_")
                               and t._length_ == expect._length_ and t._type_ == expect._type_)
        if not same:
            raise LayoutError(f"{name}.{field}: ctypes type {t.__name__} stands for "
                              f"{c_type} ({expect.__name__}) in the header")
        got = getattr(cls, field).offset
        if got != offset:
            raise LayoutError(f"{name}.{field}: at offset {got}, the header has {offset}")
    if ctypes.sizeof(cls) != size:
        raise LayoutError(f"{name}: {ctypes.sizeof(cls)} bytes, the header has {size}")


if ctypes.sizeof(ctypes.c_void_p) != 8:
    raise LayoutError("this binding describes the records of 64-bit targets")
for _cls in (ArrayDesc2D, ArrayDesc3D, MeshDesc, CameraDesc, RenderOptionsDesc, OutputArrayDesc,
             OutputDims):
    check_layout(_cls)

# Every function of the header: name -> (result, [parameter C types]).
FUNCTIONS = {
    "pexalRaster": ("int32_t", ["const MeshDesc*", "uint32_t", "const CameraDesc*", "uint32_t",
                                "const RenderOptionsDesc*", "const char*",
                                "const OutputArrayDesc*"]),
    "pexalGetLastError": ("uint32_t", ["char*", "uint32_t"]),
    "pexalLoadCamera": ("int32_t", ["const char*", "const char*", "CameraDesc*"]),
    "pexalSaveCamera": ("int32_t", ["const char*", "const char*", "uint32_t",
                                    "const CameraDesc*"]),
    "pexalLoadStereoPair": ("int32_t", ["const char*", "const char*", "CameraDesc*",
                                        "CameraDesc*"]),
    "pexalSaveStereoPair": ("int32_t", ["const char*", "const char*", "const CameraDesc*",
                                        "const CameraDesc*"]),
    "pexalCalcOutputDimsScene": ("int32_t", ["const MeshDesc*", "uint32_t", "const CameraDesc*",
                                             "uint32_t", "const RenderOptionsDesc*",
                                             "OutputDims*"]),
    "pexalPosOrbitCam": ("int32_t", ["double"] * 6 + ["double*"] * 2),
    "pexalPosStereoPair": ("int32_t", ["double"] * 6 + ["double*"] * 4),
    "pexalCalcPixelResolution": ("int32_t", ["const CameraDesc*", "double", "double", "double",
                                             "double*"]),
    "pexalCoverageToFovScale": ("double", ["double"]),
    "pexalFovScaleToCoverage": ("double", ["double"]),
    "pexalPosFrameMeshes": ("int32_t", ["const MeshDesc*", "uint32_t", "uint32_t", "uint32_t"]
                            + ["double"] * 7 + ["uint32_t", "double*"]),
    "pexalPosFrameMeshesTarg": ("int32_t", ["const MeshDesc*", "uint32_t", "double", "double",
                                            "double", "uint32_t", "uint32_t"] + ["double"] * 7
                                + ["uint32_t", "double*"]),
    "pexalPosFillFrameFromRotOverMeshes": ("int32_t", ["const MeshDesc*", "uint32_t", "uint32_t",
                                                       "uint32_t"] + ["double"] * 7
                                           + ["double*"]),
    "pexalPosFrameCoords": ("int32_t", ["const ArrayDesc2D*", "uint32_t", "uint32_t"]
                            + ["double"] * 7 + ["uint32_t", "double*"]),
    "pexalPosFrameCoordsTarg": ("int32_t", ["const ArrayDesc2D*", "double", "double", "double",
                                            "uint32_t", "uint32_t"] + ["double"] * 7
                                + ["uint32_t", "double*"]),
    "pexalPosFillFrameFromRot": ("int32_t", ["const ArrayDesc2D*", "uint32_t", "uint32_t"]
                                 + ["double"] * 7 + ["double*"]),
    "pexalRoiCentOverMeshes": ("int32_t", ["const MeshDesc*", "uint32_t", "double*"]),
    "pexalRoiCentFromCoords": ("int32_t", ["const ArrayDesc2D*", "double*"]),
}


def _argtype(c_type):
    if c_type.endswith("*") and c_type.rstrip("*").replace("const ", "") in LAYOUT:
        return ctypes.POINTER(globals()[c_type.rstrip("*").replace("const ", "")])
    if c_type == "double*":
        return ctypes.POINTER(f64)
    return _ctype_of(c_type)


def _find_library():
    path = os.environ.get("PEXAL_LIBRARY")
    if path:
        return path
    name = ctypes.util.find_library("pexal")
    if name:
        return name
    return "pexal.dll" if sys.platform == "win32" else "libpexal.so.0"


def _records(items, cls, what):
    """A contiguous C array of the records (one record or a sequence) and its length."""
    if isinstance(items, cls):
        items = [items]
    items = list(items)
    for r in items:
        if not isinstance(r, cls):
            raise TypeError(f"{what}: {cls.__name__} records needed, got {type(r).__name__}")
    array = (cls * max(len(items), 1))()
    for i, r in enumerate(items):
        array[i] = r
    return array, len(items)


def _vec(n):
    return (f64 * n)()


class Library:
    """The loaded library. .c holds the raw functions (ctypes, types set);
    the methods below call them and raise PexalError on failure."""

    def __init__(self, path=None):
        self.path = path or _find_library()
        self.c = ctypes.CDLL(self.path)
        for name, (result, params) in FUNCTIONS.items():
            f = getattr(self.c, name)
            f.restype = _ctype_of(result)
            f.argtypes = [_argtype(p) for p in params]

    def last_error(self):
        buf = ctypes.create_string_buffer(256)
        n = self.c.pexalGetLastError(buf, len(buf))
        return buf.raw[:n].decode("utf-8", "replace")

    def _check(self, name, rc):
        if rc != 0:
            raise PexalError(name, self.last_error())

    def raster(self, meshes, cameras, options, output_dir=None, output=None):
        """pexalRaster. The record arrays are copied into C arrays for the
        call; the numpy arrays they point to must stay alive (attach keeps
        them with the records)."""
        m, nm = _records(meshes, MeshDesc, "meshes")
        c, nc = _records(cameras, CameraDesc, "cameras")
        d = output_dir.encode() if isinstance(output_dir, str) else output_dir
        self._check("pexalRaster", self.c.pexalRaster(m, nm, c, nc, ctypes.byref(options), d,
                                                      ctypes.byref(output) if output else None))

    def calc_output_dims(self, meshes, cameras, options):
        m, nm = _records(meshes, MeshDesc, "meshes")
        c, nc = _records(cameras, CameraDesc, "cameras")
        dims = OutputDims()
        self._check("pexalCalcOutputDimsScene",
                    self.c.pexalCalcOutputDimsScene(m, nm, c, nc, ctypes.byref(options),
                                                    ctypes.byref(dims)))
        return dims

    def load_camera(self, directory, file_name):
        cam = CameraDesc()
        self._check("pexalLoadCamera", self.c.pexalLoadCamera(directory.encode(),
                                                              file_name.encode(), cam))
        return cam

    def save_camera(self, directory, file_name, camera_index, camera):
        self._check("pexalSaveCamera", self.c.pexalSaveCamera(directory.encode(),
                                                              file_name.encode(), camera_index,
                                                              camera))

    def load_stereo_pair(self, directory, stereo_file_name):
        c0, c1 = CameraDesc(), CameraDesc()
        self._check("pexalLoadStereoPair",
                    self.c.pexalLoadStereoPair(directory.encode(), stereo_file_name.encode(), c0,
                                               c1))
        return c0, c1

    def save_stereo_pair(self, directory, stereo_file_name, cam0, cam1):
        self._check("pexalSaveStereoPair",
                    self.c.pexalSaveStereoPair(directory.encode(), stereo_file_name.encode(), cam0,
                                               cam1))

    def pos_orbit_cam(self, target, azimuth, elevation, distance):
        """(position[3], angles[3])."""
        p, a = _vec(3), _vec(3)
        self._check("pexalPosOrbitCam",
                    self.c.pexalPosOrbitCam(*target, azimuth, elevation, distance, p, a))
        return list(p), list(a)

    def pos_stereo_pair(self, target, distance, separation, centre_azimuth):
        """(cam0 position, cam0 angles, cam1 position, cam1 angles)."""
        p0, a0, p1, a1 = _vec(3), _vec(3), _vec(3), _vec(3)
        self._check("pexalPosStereoPair",
                    self.c.pexalPosStereoPair(*target, distance, separation, centre_azimuth, p0,
                                              a0, p1, a1))
        return list(p0), list(a0), list(p1), list(a1)

    def calc_pixel_resolution(self, camera, point):
        r = f64()
        self._check("pexalCalcPixelResolution",
                    self.c.pexalCalcPixelResolution(camera, *point, ctypes.byref(r)))
        return r.value

    def coverage_to_fov_scale(self, x):
        return self.c.pexalCoverageToFovScale(x)

    def fov_scale_to_coverage(self, x):
        return self.c.pexalFovScaleToCoverage(x)

    def pos_frame_meshes(self, meshes, pixels, pixel_size, focal_length, angles, border_factor,
                         fit_mode=0, target=None):
        """pexalPosFrameMeshes, or pexalPosFrameMeshesTarg with a target."""
        m, nm = _records(meshes, MeshDesc, "meshes")
        p = _vec(3)
        args = (*pixels, *pixel_size, focal_length, *angles, border_factor, fit_mode, p)
        if target is None:
            self._check("pexalPosFrameMeshes", self.c.pexalPosFrameMeshes(m, nm, *args))
        else:
            self._check("pexalPosFrameMeshesTarg",
                        self.c.pexalPosFrameMeshesTarg(m, nm, *target, *args))
        return list(p)

    def pos_fill_frame_from_rot_over_meshes(self, meshes, pixels, pixel_size, focal_length,
                                            angles, border_factor):
        m, nm = _records(meshes, MeshDesc, "meshes")
        p = _vec(3)
        self._check("pexalPosFillFrameFromRotOverMeshes",
                    self.c.pexalPosFillFrameFromRotOverMeshes(m, nm, *pixels, *pixel_size,
                                                              focal_length, *angles,
                                                              border_factor, p))
        return list(p)

    def pos_frame_coords(self, coords, pixels, pixel_size, focal_length, angles, border_factor,
                         fit_mode=0, target=None):
        """pexalPosFrameCoords, or pexalPosFrameCoordsTarg with a target."""
        c = _coords_desc(coords)
        p = _vec(3)
        args = (*pixels, *pixel_size, focal_length, *angles, border_factor, fit_mode, p)
        if target is None:
            self._check("pexalPosFrameCoords", self.c.pexalPosFrameCoords(c, *args))
        else:
            self._check("pexalPosFrameCoordsTarg",
                        self.c.pexalPosFrameCoordsTarg(c, *target, *args))
        return list(p)

    def pos_fill_frame_from_rot(self, coords, pixels, pixel_size, focal_length, angles,
                                border_factor):
        c = _coords_desc(coords)
        p = _vec(3)
        self._check("pexalPosFillFrameFromRot",
                    self.c.pexalPosFillFrameFromRot(c, *pixels, *pixel_size, focal_length,
                                                    *angles, border_factor, p))
        return list(p)

    def roi_cent_over_meshes(self, meshes):
        m, nm = _records(meshes, MeshDesc, "meshes")
        c = _vec(3)
        self._check("pexalRoiCentOverMeshes", self.c.pexalRoiCentOverMeshes(m, nm, c))
        return list(c)

    def roi_cent_from_coords(self, coords):
        c = _vec(3)
        self._check("pexalRoiCentFromCoords",
                    self.c.pexalRoiCentFromCoords(_coords_desc(coords), c))
        return list(c)


def _coords_desc(coords):
    a = _checked_array("coords", coords, np.dtype(np.float64), 2, 3)
    desc = ArrayDesc2D(a.ctypes.data if a.size else None, a.shape[0], a.shape[1])
    desc._keep = a
    return desc


def load(path=None):
    """Loads libpexal: path, else $PEXAL_LIBRARY, else the system's search."""
    return Library(path)


def output_array(dims):
    """A zeroed numpy array of the shape dims gives (cameras, frames, planes,
    height, width) and the OutputArrayDesc that points at it."""
    shape = (dims.cameras, dims.frames, dims.planes, dims.height, dims.width)
    images = np.zeros(shape, dtype=np.float64)
    desc = OutputArrayDesc(images.ctypes.data_as(ctypes.POINTER(f64)), *shape)
    desc._keep = images
    return images, desc
