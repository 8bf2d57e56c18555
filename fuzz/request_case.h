// A render request as the fuzz targets describe it: meshes, cameras, options
// and an output array, with the contents of every caller array. codec() reads
// it from the fuzzer's bytes or writes it for a seed; RequestRecords turns it
// into the caller records of the C interface, with every array in a buffer of
// exactly the size its own extents give.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_codec.h"
#include "pexal/pexal.h"

namespace pexal_fuzz {

// The largest array the targets build; larger extents get a stand-in (see
// RequestRecords::place).
inline constexpr std::uint64_t kMaxArrayElements = 4096;
// The largest output array the targets build.
inline constexpr std::uint64_t kMaxOutputElements = std::uint64_t{1} << 21;
inline constexpr std::uint32_t kMaxMeshes = 3;
inline constexpr std::uint32_t kMaxCameras = 3;

enum class Elem : std::uint8_t { F64, Index, U8, U16 };

inline std::size_t elemSize(Elem e) {
    switch (e) {
        case Elem::F64:
            return 8;
        case Elem::Index:
            return 4;
        case Elem::U8:
            return 1;
        case Elem::U16:
            return 2;
    }
    return 1;
}

// The product of n extents; false when it does not fit 64 bits.
inline bool extentProduct(const std::uint32_t* dims, int n, std::uint64_t& out) {
    std::uint64_t p = 1;
    for (int i = 0; i < n; ++i) {
        if (__builtin_mul_overflow(p, std::uint64_t{dims[i]}, &p)) return false;
    }
    out = p;
    return true;
}

struct ArrayCase {
    std::uint8_t flags = 0;  // bit 0: null data pointer
    std::uint32_t dims[3] = {};
    std::vector<double> reals;        // Elem::F64
    std::vector<std::uint32_t> ints;  // the other element types
    // The element count whose contents travel in the bytes: the extents'
    // product when it is at most kMaxArrayElements, else 0.
    std::uint64_t storedCount(int ndim) const {
        std::uint64_t n = 0;
        if (!extentProduct(dims, ndim, n) || n > kMaxArrayElements) return 0;
        return n;
    }
};

// A frame count: 0 to 2, now and then 3 or 4 (every frame is a render of
// every camera, so more only slow a run down), or the extent escapes.
template <class IO>
void frameExtent(IO& io, std::uint32_t& v) {
    if constexpr (IO::kReading) {
        io.extent(v);
        if (v < 0xE0) {
            v %= 3u;
        } else if (v < 0xF0) {
            v = 3u + (v & 1u);
        }
    } else {
        std::uint32_t b = v == 3 || v == 4 ? 0xE0u + (v - 3u) : v;
        io.extent(b);
    }
}

// framesFirst: the first extent is a frame count.
template <class IO>
void arrayCodec(IO& io, ArrayCase& a, int ndim, Elem elem, bool framesFirst = false) {
    io.u8(a.flags);
    for (int i = 0; i < ndim; ++i) {
        if (i == 0 && framesFirst) {
            frameExtent(io, a.dims[0]);
        } else {
            io.extent(a.dims[i]);
        }
    }
    const std::uint64_t n = a.storedCount(ndim);
    if (elem == Elem::F64) {
        if constexpr (IO::kReading) a.reals.assign(n, 0.0);
        a.reals.resize(n);
        for (double& v : a.reals) io.real(v);
        return;
    }
    if constexpr (IO::kReading) a.ints.assign(n, 0);
    a.ints.resize(n);
    for (std::uint32_t& v : a.ints) {
        switch (elem) {
            case Elem::Index:
                io.index(v);
                break;
            case Elem::U8: {
                std::uint8_t b = static_cast<std::uint8_t>(v);
                io.u8(b);
                v = b;
                break;
            }
            default: {
                std::uint16_t w = static_cast<std::uint16_t>(v);
                io.u16(w);
                v = w;
                break;
            }
        }
    }
}

// The parameter count of a function-shader builtin's block.
inline std::uint32_t funcBlockSize(std::uint32_t builtin) {
    static constexpr std::uint32_t sizes[9] = {4, 12, 24, 14, 14, 2, 1, 8, 6};
    return builtin < 9 ? sizes[builtin] : 0;
}

struct MeshCase {
    std::uint32_t meshType = 0;
    ArrayCase coords, conn, disp;
    std::uint32_t shaderTag = 0;
    std::uint16_t bitDepth = 0xFFFF;  // an int16: -1 is none
    std::uint32_t scaleStrategy = 0;
    double rangeMin = 0.0, rangeMax = 0.0;
    std::uint32_t normalType = 0;
    // Texture shaders.
    ArrayCase uvs;
    std::uint32_t texStorage = 0, texSample = 0, texSampleMode = 0;
    ArrayCase texture;
    // Nodal-field shaders.
    ArrayCase field;
    std::uint32_t scaleOver = 0;
    // Function shaders (and uvs).
    std::uint32_t funcBuiltin = 0, funcCoordMode = 0;
    double funcHeader[6] = {};
    std::vector<double> funcBlock;

    Elem textureElem() const {
        return texStorage == 0 ? Elem::U8 : texStorage == 1 ? Elem::U16 : Elem::F64;
    }
};

template <class IO>
void meshCodec(IO& io, MeshCase& m) {
    enum8(io, m.meshType);
    arrayCodec(io, m.coords, 2, Elem::F64);
    arrayCodec(io, m.conn, 2, Elem::Index);
    arrayCodec(io, m.disp, 3, Elem::F64, true);
    enum8(io, m.shaderTag);
    io.u16(m.bitDepth);
    enum8(io, m.scaleStrategy);
    io.real(m.rangeMin);
    io.real(m.rangeMax);
    enum8(io, m.normalType);
    switch (m.shaderTag) {
        case 0:
        case 1:
            arrayCodec(io, m.uvs, 2, Elem::F64);
            enum8(io, m.texStorage);
            enum8(io, m.texSample);
            enum8(io, m.texSampleMode);
            arrayCodec(io, m.texture, 3, m.textureElem());
            break;
        case 2:
        case 5:
            arrayCodec(io, m.field, 3, Elem::F64, true);
            enum8(io, m.scaleOver);
            break;
        case 3:
        case 4: {
            arrayCodec(io, m.uvs, 2, Elem::F64);
            enum8(io, m.funcBuiltin);
            enum8(io, m.funcCoordMode);
            for (double& v : m.funcHeader) io.real(v);
            const std::uint32_t n = funcBlockSize(m.funcBuiltin);
            if constexpr (IO::kReading) m.funcBlock.assign(n, 0.0);
            m.funcBlock.resize(n);
            for (double& v : m.funcBlock) io.real(v);
            break;
        }
        default:
            break;
    }
}

// Pixel counts: 0 to 5, now and then 6 to 21, or a few values so large that
// no image of that side can be rendered (the library must refuse them at
// once). Every sub-pixel of every camera, frame and call is rendered under
// the sanitizers: larger images only slow a run down (small tile sizes give
// several tiles on small images too).
template <class IO>
void pixelCount(IO& io, std::uint32_t& v) {
    static constexpr std::uint32_t big[4] = {0xFFFFFFFFu, 0x80000000u, 0x40000000u, 0x10001u};
    std::uint8_t b = 0;
    if constexpr (!IO::kReading) {
        b = v <= 5 ? static_cast<std::uint8_t>(v) : static_cast<std::uint8_t>(0xE0 + (v - 6) % 16);
        for (std::uint8_t i = 0; i < 4; ++i) {
            if (v == big[i]) b = static_cast<std::uint8_t>(0xF0 + i);
        }
    }
    io.u8(b);
    if constexpr (IO::kReading) {
        if (b >= 0xF0 && b < 0xF4) {
            v = big[b - 0xF0];
        } else if (b >= 0xE0 && b < 0xF0) {
            v = 6u + (b - 0xE0u);
        } else {
            v = b % 6u;
        }
    }
}

// Sub-sampling factors: 0 to 2, now and then 3 to 5, or a few values so
// large that nothing can be rendered with them (the library must refuse them
// at once).
template <class IO>
void subSampleCount(IO& io, std::uint32_t& v) {
    static constexpr std::uint32_t big[3] = {0xFFFFFFFFu, 0x10000u, 0xFFFFu};
    std::uint8_t b = 0;
    if constexpr (!IO::kReading) {
        b = v <= 2 ? static_cast<std::uint8_t>(v) : static_cast<std::uint8_t>(0xE0 + (v - 3) % 3);
        for (std::uint8_t i = 0; i < 3; ++i) {
            if (v == big[i]) b = static_cast<std::uint8_t>(0xF0 + i);
        }
    }
    io.u8(b);
    if constexpr (IO::kReading) {
        if (b >= 0xF0 && b < 0xF3) {
            v = big[b - 0xF0];
        } else if (b >= 0xE0 && b < 0xF0) {
            v = 3u + (b - 0xE0u) % 3u;
        } else {
            v = b % 3u;
        }
    }
}

// The coefficients a polynomial map of an order uses (order 0 selects 2).
inline std::uint32_t polyCoefficients(std::uint32_t order) {
    static constexpr std::uint32_t n[4] = {6, 3, 6, 10};
    return order < 4 ? n[order] : 0;
}

template <class IO>
void cameraCodec(IO& io, CameraDesc& c) {
    pixelCount(io, c.pixels_x);
    pixelCount(io, c.pixels_y);
    subSampleCount(io, c.sub_sample);
    for (double* v : {&c.pixel_size_x, &c.pixel_size_y, &c.pos_x, &c.pos_y, &c.pos_z,
                      &c.rot_alpha_z, &c.rot_beta_y, &c.rot_gamma_x, &c.roi_cent_x, &c.roi_cent_y,
                      &c.roi_cent_z, &c.focal_length})
        io.real(*v);
    enum8(io, c.distortion_model);
    const std::uint32_t model = c.distortion_model;
    if (model == 1 || model == 2 || model == 4 || model == 5) {
        for (double* v : {&c.k1, &c.k2, &c.k3, &c.k4, &c.k5, &c.k6, &c.p1, &c.p2}) io.real(*v);
    }
    if (model >= 3) {
        enum8(io, c.poly_order);
        io.u8(c.poly_has_forward);
        io.u8(c.poly_has_inv);
        const std::uint32_t n = polyCoefficients(c.poly_order);
        for (double* map : {c.poly_forward_u, c.poly_forward_v, c.poly_inv_u, c.poly_inv_v}) {
            for (std::uint32_t i = 0; i < n; ++i) io.real(map[i]);
        }
    }
    enum8(io, c.psf_type);
    if (c.psf_type == 1 || c.psf_type == 2) {
        for (double* v : {&c.psf_sigma_x, &c.psf_sigma_y, &c.psf_angle, &c.psf_support_px})
            io.real(*v);
        enum8(io, c.psf_separable);
    }
    enum8(io, c.coord_sys);
    enum8(io, c.subpx_centre_map);
}

// A 16-bit option: one byte, or 0xFF and the raw value.
template <class IO>
void small16(IO& io, std::uint16_t& v) {
    std::uint8_t b = v < 0xFF ? static_cast<std::uint8_t>(v) : std::uint8_t{0xFF};
    io.u8(b);
    if (b == 0xFF) {
        io.u16(v);
    } else if constexpr (IO::kReading) {
        v = b;
    }
}

struct OptionsCase {
    RenderOptionsDesc desc{};
    std::uint8_t nameMode = 0xFF;  // 0xFF: no name format, else its length (mod 64)
    std::vector<std::uint8_t> name;
};

template <class IO>
void optionsCodec(IO& io, OptionsCase& s) {
    RenderOptionsDesc& o = s.desc;
    enum8(io, o.render_mode);
    // Thread counts stay small: every thread is a real thread per call.
    std::uint8_t threads = static_cast<std::uint8_t>(o.total_threads);
    io.u8(threads);
    if constexpr (IO::kReading) o.total_threads = threads % 4u;
    small16(io, o.frame_batch_size);
    small16(io, o.geom_jobs_in_flight);
    small16(io, o.geom_workers_per_job);
    enum8(io, o.geometry_scheduling_mode);
    small16(io, o.raster_workers_per_job);
    // Memory output or none: the request target writes no file.
    std::uint8_t save = o.save_strategy == 1 ? 1 : 0;
    io.u8(save);
    if constexpr (IO::kReading) o.save_strategy = (save & 1) != 0 ? 1 : 3;
    enum8(io, o.image_mode);
    enum8(io, o.hull_mode);
    enum8(io, o.newton_seed_mode);
    enum8(io, o.newton_seed_reuse);
    enum8(io, o.report_mode);
    small16(io, o.tile_size_min);
    small16(io, o.tile_size_max);
    small16(io, o.tile_size_override);
    io.real(o.background_value);
    io.u8(o.async_save);
    small16(io, o.global_subpx_tile_size_min);
    small16(io, o.global_subpx_tile_size_max);
    small16(io, o.global_subpx_tile_size_override);
    small16(io, o.global_subpx_stripe_size_min);
    small16(io, o.global_subpx_stripe_size_max);
    small16(io, o.global_subpx_stripe_size_override);
    io.extent(o.save_frame_buff_count);
    enum8(io, o.image_format);
    io.extent(o.bit_depth);
    enum8(io, o.scale_strategy);
    io.real(o.range_min);
    io.real(o.range_max);
    std::uint8_t* diag[13] = {&o.diag_solver_table, &o.diag_iters,        &o.diag_xi,
                              &o.diag_eta,          &o.diag_conv,         &o.diag_jdet,
                              &o.diag_tile_timing,  &o.diag_tile_density, &o.diag_tile_occupancy,
                              &o.diag_depth,        &o.diag_earlyout,     &o.diag_occupancy,
                              &o.diag_normals};
    std::uint16_t mask = 0;
    for (int i = 0; i < 13; ++i) mask = static_cast<std::uint16_t>(mask | (*diag[i] != 0) << i);
    io.u16(mask);
    for (int i = 0; i < 13; ++i) *diag[i] = static_cast<std::uint8_t>((mask >> i) & 1u);
    enum8(io, o.buffer_mode);
    io.u8(s.nameMode);
    if (s.nameMode != 0xFF) io.bytes(s.name, s.nameMode % 64u);
}

struct OutputCase {
    std::uint8_t mode = 0;  // 0 none, 1 the request's own shape, 2 the shape below
    std::uint8_t nullData = 0;
    std::uint32_t dims[5] = {};
};

template <class IO>
void outputCodec(IO& io, OutputCase& s) {
    io.u8(s.mode);
    if constexpr (IO::kReading) s.mode %= 3;
    io.u8(s.nullData);
    if (s.mode == 2) {
        for (std::uint32_t& d : s.dims) io.extent(d);
    }
}

struct RequestCase {
    // Bit 0 null meshes, 1 null cameras, 2 null options; bits 3-4 the
    // validate-input mode of the call (3: every mode, the results compared);
    // bit 5 a second call with another thread count, the images compared.
    std::uint8_t callFlags = 0;
    std::vector<MeshCase> meshes;
    std::vector<CameraDesc> cameras;
    OptionsCase options;
    OutputCase output;
};

template <class IO>
void requestCodec(IO& io, RequestCase& r) {
    io.u8(r.callFlags);
    std::uint8_t counts = static_cast<std::uint8_t>(r.meshes.size() | r.cameras.size() << 4);
    io.u8(counts);
    if constexpr (IO::kReading) {
        r.meshes.resize((counts & 0xFu) % (kMaxMeshes + 1));
        r.cameras.assign((counts >> 4) % (kMaxCameras + 1), CameraDesc{});
    }
    optionsCodec(io, r.options);
    outputCodec(io, r.output);
    for (CameraDesc& c : r.cameras) cameraCodec(io, c);
    for (MeshCase& m : r.meshes) meshCodec(io, m);
}

// The records of one request, and the buffers they point to.
class RequestRecords {
  public:
    explicit RequestRecords(const RequestCase& fuzzCase) {
        meshes_.resize(fuzzCase.meshes.size());
        for (std::size_t i = 0; i < fuzzCase.meshes.size(); ++i)
            buildMesh(fuzzCase.meshes[i], meshes_[i]);
        cameras_ = fuzzCase.cameras;
        for (CameraDesc& c : cameras_) {
            // A point-spread support of many pixels is a legal request whose
            // cost grows with its square per tile and per pixel: finite
            // supports from 8 to 1e5 pixels are folded into 0 to 8 so that one
            // run stays fast. Larger values and non-finite ones stay as they
            // are: the library must refuse them at once.
            const double s = c.psf_support_px;
            if (std::isfinite(s) && std::fabs(s) > 8.0 && std::fabs(s) < 1e5)
                c.psf_support_px = std::fmod(s, 8.0);
        }
        options_ = fuzzCase.options.desc;
        if (fuzzCase.options.nameMode != 0xFF) {
            // The name format is zero-terminated; a zero byte inside ends it early.
            name_.assign(fuzzCase.options.name.begin(), fuzzCase.options.name.end());
            options_.output_name_format = name_.c_str();
        }
    }

    // The shape of the memory output of the request, as the entry demands it.
    OutputDims expectedDims(const RequestCase& fuzzCase) const {
        OutputDims d{};
        d.cameras = static_cast<std::uint32_t>(fuzzCase.cameras.size());
        std::uint32_t frames = 1, fields = 0;
        for (const MeshCase& m : fuzzCase.meshes) {
            const std::uint32_t* dd = m.disp.dims;
            const bool nodal = m.shaderTag == 2 || m.shaderTag == 5;
            if (dd[0] != 0 && dd[1] != 0 && dd[2] != 0) {
                frames = std::max(frames, dd[0]);
            } else if (nodal) {
                frames = std::max(frames, m.field.dims[0]);
            }
            const std::uint32_t f = nodal                                  ? m.field.dims[2]
                                    : m.shaderTag == 1 || m.shaderTag == 4 ? 3
                                                                           : 1;
            fields = std::max(fields, f);
        }
        d.frames = frames;
        const std::uint32_t mode = fuzzCase.options.desc.image_mode;
        d.planes = mode == 0 ? 1 : mode == 1 ? 3 : fields;
        for (const CameraDesc& c : fuzzCase.cameras) {
            d.height = std::max(d.height, c.pixels_y);
            d.width = std::max(d.width, c.pixels_x);
        }
        return d;
    }

    // Builds the output array of the request; null when it has none.
    OutputArrayDesc* buildOutput(const RequestCase& fuzzCase) {
        if (fuzzCase.output.mode == 0) return nullptr;
        std::uint32_t dims[5];
        if (fuzzCase.output.mode == 1) {
            const OutputDims d = expectedDims(fuzzCase);
            const std::uint32_t e[5] = {d.cameras, d.frames, d.planes, d.height, d.width};
            std::memcpy(dims, e, sizeof dims);
        } else {
            std::memcpy(dims, fuzzCase.output.dims, sizeof dims);
        }
        output_ = OutputArrayDesc{nullptr, dims[0], dims[1], dims[2], dims[3], dims[4]};
        std::uint64_t n = 0;
        const bool fits = extentProduct(dims, 5, n);
        if (fuzzCase.output.nullData == 0) {
            if (fits && n <= kMaxOutputElements) {
                outputCount_ = n;
                output_.data = static_cast<double*>(allocate(n * sizeof(double)));
            } else if (!fits || n > UINT32_MAX) {
                // No array of this shape can exist: the library must refuse it
                // before it writes anything.
                output_.data = static_cast<double*>(allocate(sizeof(double)));
            }
        }
        return &output_;
    }

    double* outputData() const { return output_.data; }
    std::uint64_t outputCount() const { return outputCount_; }

    const MeshDesc* meshes() const { return meshes_.data(); }
    const CameraDesc* cameras() const { return cameras_.data(); }
    RenderOptionsDesc& options() { return options_; }

    // A further 2-D array (coordinates of the placement exports).
    ArrayDesc2D placeArray2D(const ArrayCase& a, Elem elem) { return place2D(a, elem); }

  private:
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };

    void* allocate(std::size_t bytes) {
        // malloc(0) gives a unique pointer to nothing: any read of it is caught.
        void* p = std::malloc(bytes);
        if (p == nullptr) std::abort();
        buffers_.emplace_back(p);
        return p;
    }

    // The buffer an array's record points to: exactly its own extents'
    // elements; for extents whose product cannot be the size of any array (not
    // 32 bits) a one-element stand-in the library must never read; for other
    // extents beyond kMaxArrayElements no buffer at all (null).
    const void* place(const ArrayCase& a, int ndim, Elem elem) {
        if ((a.flags & 1u) != 0) return nullptr;
        std::uint64_t n = 0;
        const bool fits = extentProduct(a.dims, ndim, n);
        if (!fits || n > UINT32_MAX) return allocate(elemSize(elem));
        if (n > kMaxArrayElements) return nullptr;
        void* p = allocate(n * elemSize(elem));
        for (std::uint64_t i = 0; i < n; ++i) {
            switch (elem) {
                case Elem::F64:
                    static_cast<double*>(p)[i] = a.reals[i];
                    break;
                case Elem::Index:
                    static_cast<std::uint32_t*>(p)[i] = a.ints[i];
                    break;
                case Elem::U8:
                    static_cast<std::uint8_t*>(p)[i] = static_cast<std::uint8_t>(a.ints[i]);
                    break;
                case Elem::U16:
                    static_cast<std::uint16_t*>(p)[i] = static_cast<std::uint16_t>(a.ints[i]);
                    break;
            }
        }
        return p;
    }

    ArrayDesc2D place2D(const ArrayCase& a, Elem elem) {
        return ArrayDesc2D{place(a, 2, elem), a.dims[0], a.dims[1]};
    }
    ArrayDesc3D place3D(const ArrayCase& a, Elem elem) {
        return ArrayDesc3D{place(a, 3, elem), a.dims[0], a.dims[1], a.dims[2]};
    }

    void buildMesh(const MeshCase& m, MeshDesc& d) {
        d = MeshDesc{};
        d.mesh_type = m.meshType;
        d.coords = place2D(m.coords, Elem::F64);
        d.connectivity = place2D(m.conn, Elem::Index);
        d.displacements = place3D(m.disp, Elem::F64);
        d.shader_tag = m.shaderTag;
        d.bit_depth = static_cast<std::int16_t>(m.bitDepth);
        d.scale_strategy = m.scaleStrategy;
        d.range_min = m.rangeMin;
        d.range_max = m.rangeMax;
        d.normal_type = m.normalType;
        switch (m.shaderTag) {
            case 0:
            case 1: {
                d.uvs = place2D(m.uvs, Elem::F64);
                d.texture_storage = m.texStorage;
                d.tex_sample = m.texSample;
                d.tex_sample_mode = m.texSampleMode;
                const ArrayDesc3D t = place3D(m.texture, m.textureElem());
                if (m.texStorage == 0) {
                    d.texture_u8 = t;
                } else if (m.texStorage == 1) {
                    d.texture_u16 = t;
                } else {
                    d.texture_f64 = t;
                }
                break;
            }
            case 2:
            case 5:
                d.nodal_field = place3D(m.field, Elem::F64);
                d.scale_over = m.scaleOver;
                break;
            case 3:
            case 4: {
                d.uvs = place2D(m.uvs, Elem::F64);
                d.func_builtin = m.funcBuiltin;
                d.func_coord_mode = m.funcCoordMode;
                std::memcpy(d.func_header, m.funcHeader, sizeof d.func_header);
                double* blocks[9] = {d.func_constant, d.func_linear,   d.func_quadratic,
                                     d.func_sin_cos,  d.func_sin_cos,  d.func_checker,
                                     d.func_dots,     d.func_normal_z, d.func_cos_grid};
                if (m.funcBuiltin < 9) {
                    std::copy(m.funcBlock.begin(), m.funcBlock.end(), blocks[m.funcBuiltin]);
                }
                break;
            }
            default:
                break;
        }
    }

    std::vector<std::unique_ptr<void, FreeDeleter>> buffers_;
    std::vector<MeshDesc> meshes_;
    std::vector<CameraDesc> cameras_;
    RenderOptionsDesc options_{};
    std::string name_;
    OutputArrayDesc output_{};
    std::uint64_t outputCount_ = 0;
};

}  // namespace pexal_fuzz
