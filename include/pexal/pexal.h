/* pexal: synthetic camera images of finite-element meshes.
 *
 * The C interface of libpexal.so. Every function but pexalGetLastError,
 * pexalCoverageToFovScale and pexalFovScaleToCoverage clears the last-error
 * text on entry and returns 0 on success and 1 on failure; the failure's name
 * is then read with pexalGetLastError. Each of them fails with "Unsupported"
 * before anything else when the CPU lacks an instruction set the library was
 * built for (x86-64-v3 by default: AVX2, FMA, BMI1, BMI2, ...); loading the
 * library runs none of its code.
 *
 * Records are passed by pointer and owned by the caller. The library reads
 * them, and the arrays they point to, only during the call; it never copies
 * the bulk arrays, so they must stay valid and unchanged until the call
 * returns. All records are little-endian with their fields in the order
 * below. The padding members are never read; set them to zero.
 *
 * Record sizes (checked at compile time below):
 *
 *   record              32-bit build   64-bit build
 *   ArrayDesc2D             12             16
 *   ArrayDesc3D             16             24
 *   MeshDesc               840            896
 *   CameraDesc             568            568
 *   RenderOptionsDesc      136            144
 *   OutputArrayDesc         24             32
 *   OutputDims              20             20
 *
 * The 32-bit offsets are the reference layout. A 64-bit build has the same
 * fields in the same order with natural alignment: the pointers grow to 8
 * bytes, so every field after a pointer moves (MeshDesc: coords at 0x08,
 * connectivity 0x18, displacements 0x28, padding0 0x40, shader_tag 0x44,
 * uvs 0x48, texture_f64 0x58, texture_u8 0x70, texture_u16 0x88,
 * texture_storage 0xa0, range_min 0xb8, nodal_field 0xc8, and from scale_over
 * on every field at its 32-bit offset + 0x38; RenderOptionsDesc:
 * output_name_format at 0x88). CameraDesc holds no pointer and is the same on
 * both. Doubles are 8-aligned on every target, also on 32-bit x86 System V,
 * whose ABI would otherwise align them to 4 inside records.
 *
 * Accepted values. The comments give each field's accepted values. An
 * enumeration outside its list fails with its own error name at every
 * validate mode (RenderOptionsDesc.validate_input_mode); so do array shapes,
 * node indices and sizes that buffers depend on. "Modes 1, 2:" marks value
 * checks made only at validate modes 1 and 2; at mode 0 such a value renders
 * whatever it makes of the scene, without reading or writing outside any
 * array. docs/validation.md lists every check. */
#ifndef PEXAL_PEXAL_H
#define PEXAL_PEXAL_H

#include <stdint.h>

/* PEXAL_API marks the library's functions: imported from pexal.dll by a
 * host, exported only while the library itself is built. PEXAL_CALL names
 * the calling convention, so a host compiled with another default (for
 * example /Gz or /Gr) still calls the functions correctly. */
#if defined(_WIN32)
#if defined(PEXAL_BUILDING_LIBRARY)
#define PEXAL_API __declspec(dllexport)
#else
#define PEXAL_API __declspec(dllimport)
#endif
#define PEXAL_CALL __cdecl
#else
#define PEXAL_API __attribute__((visibility("default")))
#define PEXAL_CALL
#endif

#if defined(__cplusplus)
#define PEXAL_ALIGN8 alignas(8)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PEXAL_ALIGN8 _Alignas(8)
#elif defined(__GNUC__)
#define PEXAL_ALIGN8 __attribute__((aligned(8)))
#elif defined(_MSC_VER)
#define PEXAL_ALIGN8 __declspec(align(8))
#else
#define PEXAL_ALIGN8
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A caller array of rows x cols elements, row-major without padding:
 * element (r, c) is at index r * cols + c. data may be null only when rows
 * is 0. Used for node coordinates (doubles, 3 columns), connectivity
 * (uint32_t 0-based node indices, one column per element node) and UVs
 * (doubles, 2 columns). */
typedef struct ArrayDesc2D {
    const void* data; /* the first element; null only with rows 0 */
    uint32_t rows;    /* elements in a column (nodes, elements) */
    uint32_t cols;    /* elements in a row */
} ArrayDesc2D;

/* A caller array of dim0 x dim1 x dim2 elements: element (i, j, k) is at
 * index (i * dim1 + j) * dim2 + k. Used for displacements (frames, nodes, 3
 * doubles; absent when any extent is 0), nodal fields (frames, nodes,
 * components doubles) and textures (channels, height, width; planar; 8-bit,
 * 16-bit or double texels). */
typedef struct ArrayDesc3D {
    const void* data; /* the first element; read only when no extent is 0 */
    uint32_t dim0;    /* frames, or texture channels */
    uint32_t dim1;    /* nodes, or texture rows (height) */
    uint32_t dim2;    /* values per node, or texture columns (width) */
} ArrayDesc3D;

/* One mesh: nodes, elements of one kind, optional per-frame displacements
 * and one shader. Enumerations are full 32-bit values. Elements are drawn
 * only where their nodes run counter-clockwise as the camera sees them
 * (docs/conventions.md; node orders: docs/elements.md). Fields a shader does
 * not use are not read and may hold anything. Modes 1, 2: at least one node
 * and one element; mode 2: node indices of an element all different, every
 * coordinate, displacement, field value, UV and double texel finite. */
typedef struct MeshDesc {
    uint32_t mesh_type;        /* 0 Tri3, 1 Tri3Opt, 2 Tri6, 4 Quad4, 5 Quad8, 6 Quad9; modes 1, 2:
                                  Tri3Opt only with cameras whose lens does not distort */
    ArrayDesc2D coords;        /* nodes x 3 doubles: reference x, y, z, metres */
    ArrayDesc2D connectivity;  /* elements x nodes per element (3, 3, 6, 4, 8, 9), uint32_t,
                                  each < nodes, in the kind's node order */
    ArrayDesc3D displacements; /* frames x nodes x 3 doubles, metres, added to coords in each
                                  frame; all extents 0: none (frame count from the field) */
    uint32_t padding0;         /* not read */
    uint32_t shader_tag;       /* 0 texture, 1 RGB texture, 2 nodal field, 3 function,
                                  4 RGB function, 5 RGB nodal field */
    ArrayDesc2D uvs;           /* nodes x 2 doubles (u, v), interpolated over each element;
                                  textures: texel (column i, row j) of a W x H texture sits at
                                  u = i / (W - 1), v = j / (H - 1), outside [0, 1] the edge
                                  texels (docs/conventions.md); function shaders: rows 0 for
                                  none (modes 1, 2: needed for coordinate mode 0) */
    ArrayDesc3D texture_f64;   /* channels (1; RGB 3) x height x width, planar, row 0 at v = 0:
                                  double texels, values as they are */
    ArrayDesc3D texture_u8;    /* the same with 8-bit texels, 0 to 255 (not scaled to 0..1) */
    ArrayDesc3D texture_u16;   /* the same with 16-bit texels, 0 to 65535 */
    uint32_t texture_storage;  /* 0 8-bit, 1 16-bit, 2 double: picks the texture */
    uint32_t tex_sample;       /* 0 nearest, 1 bilinear, 2 Catmull-Rom, 3 Mitchell-Netravali,
                                  4 Lanczos-3, 5 cubic B-spline, 6 quintic B-spline, 7 Lanczos-2 */
    uint32_t tex_sample_mode;  /* 0 exact weights, 1 nearest table entry, 2 table interpolation;
                                  nearest and bilinear take 0 only */
    int32_t bit_depth;         /* negative: none. Scale strategies 1 to 3 multiply the scaled
                                  value by 2^b - 1 (b = 0 gives 0 everywhere). Above 255:
                                  "InvalidBits"; modes 1, 2: only 8, 10, 12, 14, 16
                                  ("InvalidShaderBitDepth"); mode 0 takes 0 to 255 as given */
    uint32_t scale_strategy;   /* 0 as is, 1 own min/max, 2 given bounds, 3 range into bounds
                                  (docs/output-formats.md); modes 1, 2: strategy 2 needs
                                  finite range_min <= range_max, strategy 3
                                  0 <= range_min <= range_max <= 1 */
    uint32_t padding1;         /* not read */
    PEXAL_ALIGN8 double range_min; /* lower bound of scale strategies 2 and 3, in the shader's
                                      value unit (strategy 3: 0 to 1); else not read */
    PEXAL_ALIGN8 double range_max; /* upper bound, the same */
    ArrayDesc3D nodal_field;  /* frames x nodes x components (1 to 8; RGB: 3) doubles, any unit,
                                 interpolated over each element */
    uint32_t scale_over;      /* 0 or 1, nodal-field shaders: 1 scales over every frame */
    uint32_t func_builtin;    /* 0 constant, 1 linear, 2 quadratic, 3 sinCos, 4 sinCosPoly,
                                 5 checker, 6 dots, 7 normalZ, 8 cosGrid
                                 (docs/function-shaders.md) */
    uint32_t func_coord_mode; /* the builtin's inputs A, B: 0 the nodes' uvs, 1 the element's
                                 own (xi, eta), 2 reference world x, y (metres), 3 the frame's
                                 displaced world x, y (metres) */
    uint32_t padding2;        /* not read */
    /* Function parameters (docs/function-shaders.md); modes 1, 2: the header
     * finite with non-zero scales, the entries the builtin reads finite, and
     * its own conditions ("InvalidFuncShaderParams"). In each block entry 0
     * is L and entry k + 1 is p_k. */
    PEXAL_ALIGN8 double func_header[6];     /* a = A scale0 + offset0, b = B scale1 + offset1;
                                               value = f gain + bias. Entries: scale0, scale1,
                                               offset0, offset1, gain, bias. All zero gives 0
                                               everywhere: start from {1, 1, 0, 0, 1, 0} */
    PEXAL_ALIGN8 double func_constant[4];   /* [0] f; RGB: [1..3] the three values */
    PEXAL_ALIGN8 double func_linear[12];    /* f = [0] + [1] a + [2] b; RGB channel c:
                                               [3 + 3c] + [4 + 3c] a + [5 + 3c] b */
    PEXAL_ALIGN8 double func_quadratic[24]; /* [0..5]: coefficients of 1, a, b, a^2, a b, b^2;
                                               RGB channel c: [6 + 6c ..] in the same order */
    PEXAL_ALIGN8 double func_sin_cos[14];   /* f = [5] + [6] sin([0] a) + [7] cos([1] b), [0]
                                               and [1] in radians per unit of a, b; RGB:
                                               [8] + [11] sin([2] a), [9] + [12] cos([3] b),
                                               [10] + [13] sin([4] (a + b)) */
    PEXAL_ALIGN8 double func_checker[2];    /* [0] where floor(a) + floor(b) is even, [1]
                                               where odd; RGB: (0, 0, 0) and (1, 1, 1) */
    PEXAL_ALIGN8 double func_dots[1];       /* [0] L > 0 (modes 1, 2): soft dots, 0 to 1,
                                               repeating every 2 / L along a and b */
    PEXAL_ALIGN8 double func_normal_z[8];   /* f = [0] + [1] w, w the normal's z in the
                                               camera's pixel frame (-1 where the surface faces
                                               the camera; 1 without normals); RGB channel c:
                                               [2 + 2c] + [3 + 2c] w */
    PEXAL_ALIGN8 double func_cos_grid[6];   /* [0] middle of the range, [1] half range,
                                               [2], [3] periods along a, b (not 0, modes 1,
                                               2), [4], [5] phases along a, b; RGB: one value
                                               in all three channels */
    uint8_t reserved[32];                   /* not read */
    uint32_t normal_type; /* 0 none, 1 per element, 2 smoothed node normals: read by the
                             normalZ builtin and the normals map of report mode 2 only */
    uint32_t padding3;    /* not read */
} MeshDesc;

/* One camera. Angles in radians, lengths in metres. The pose is
 * camera-to-world: the camera sits at pos and looks along its own -z axis,
 * x right and y up in the image; R = Rz(rot_alpha_z) Ry(rot_beta_y)
 * Rx(rot_gamma_x). Pixel x runs right, pixel y down, pixel i spans [i, i + 1)
 * and the principal point is (pixels_x / 2, pixels_y / 2)
 * (docs/conventions.md). Modes 1, 2: positive finite pixel sizes and focal
 * length, finite pos and roi_cent that differ, finite lens coefficients and
 * used polynomial terms, a usable point-spread function. */
typedef struct CameraDesc {
    uint32_t pixels_x;                /* image width in pixels; not 0, at every mode */
    uint32_t pixels_y;                /* image height in pixels; not 0, at every mode */
    PEXAL_ALIGN8 double pixel_size_x; /* sensor pixel pitch along x, metres; modes 1, 2: > 0 */
    PEXAL_ALIGN8 double pixel_size_y; /* sensor pixel pitch along y, metres; modes 1, 2: > 0 */
    PEXAL_ALIGN8 double pos_x;        /* camera centre in world coordinates, metres */
    PEXAL_ALIGN8 double pos_y;        /* metres */
    PEXAL_ALIGN8 double pos_z;        /* metres */
    PEXAL_ALIGN8 double rot_alpha_z;  /* rotation about world z, radians (applied last) */
    PEXAL_ALIGN8 double rot_beta_y;   /* rotation about world y, radians */
    PEXAL_ALIGN8 double rot_gamma_x;  /* rotation about world x, radians (applied first) */
    PEXAL_ALIGN8 double roi_cent_x;   /* region-of-interest centre, world, metres: sets only the
                                         distance of the pixel-size figures; not pos */
    PEXAL_ALIGN8 double roi_cent_y;   /* metres */
    PEXAL_ALIGN8 double roi_cent_z;   /* metres */
    PEXAL_ALIGN8 double focal_length; /* metres; modes 1, 2: > 0. In pixels:
                                         focal_length / pixel_size_x (and _y) */
    uint32_t sub_sample;       /* sub-samples per pixel side; at modes 1 and 2 not 0, which fails
                                  with "InvalidCameraSubSample"; at mode 0, 0 selects 2. Buffer
                                  modes 1, 2 need the global tile side (modes 1, 2) and the stripe
                                  height (every mode) to be multiples of it */
    uint32_t padding0;         /* not read */
    uint32_t distortion_model; /* 0 none, 1 brown_conrady, 2 brown_conrady_ext, 3 polynomial,
                                  4 brown_conrady_polynomial, 5 brown_conrady_ext_polynomial */
    uint32_t padding1;         /* not read */
    /* Lens coefficients, unitless, on normalised image coordinates (x right,
     * y down; docs/conventions.md). Models 1 and 4 read k1, k2, k3, p1, p2;
     * models 2 and 5 all eight; 0 and 3 none. OpenCV's distCoeffs are (k1,
     * k2, p1, p2, k3, k4, k5, k6). Modes 1, 2: finite. */
    PEXAL_ALIGN8 double k1;   /* radial, numerator: 1 + k1 r^2 + k2 r^4 + k3 r^6 */
    PEXAL_ALIGN8 double k2;   /* radial, numerator */
    PEXAL_ALIGN8 double k3;   /* radial, numerator */
    PEXAL_ALIGN8 double k4;   /* radial, denominator: 1 + k4 r^2 + k5 r^4 + k6 r^6 */
    PEXAL_ALIGN8 double k5;   /* radial, denominator */
    PEXAL_ALIGN8 double k6;   /* radial, denominator */
    PEXAL_ALIGN8 double p1;   /* tangential: 2 p1 x y + p2 (r^2 + 2 x^2) added to x */
    PEXAL_ALIGN8 double p2;   /* tangential: p1 (r^2 + 2 y^2) + 2 p2 x y added to y */
    uint32_t poly_order;      /* polynomial maps of models 3 to 5: order 1 to 3 (3, 6 or 10
                                 terms); 0 selects 2; above 3 fails at every mode */
    uint8_t poly_has_forward; /* non-zero: poly_forward_u/_v hold the forward map (ideal to
                                 sensor); models 3 to 5 need this or poly_has_inv */
    uint8_t poly_has_inv;     /* non-zero: poly_inv_u/_v hold the inverse map (sensor to ideal) */
    uint8_t padding2[2];      /* not read */
    /* Polynomial map coefficients, unitless, of the terms 1, x, y, x^2, x y,
     * y^2, x^3, x^2 y, x y^2, y^3 of the normalised coordinates; the map adds
     * (sum u[j] term j, sum v[j] term j) to the point. The first 3, 6 or 10
     * are read; modes 1, 2: those finite. */
    PEXAL_ALIGN8 double poly_forward_u[10]; /* forward map, x correction */
    PEXAL_ALIGN8 double poly_forward_v[10]; /* forward map, y correction */
    PEXAL_ALIGN8 double poly_inv_u[10];     /* inverse map, x correction */
    PEXAL_ALIGN8 double poly_inv_v[10];     /* inverse map, y correction */
    uint32_t psf_type;               /* 0 pixel_box (the mean of the pixel's samples), 1 gaussian,
                                        2 anisotropic_gaussian: the sub-pixel samples are blurred with the
                                        gaussian, then averaged per pixel (docs/conventions.md); modes 1, 2:
                                        the gaussians need sigmas > 0 and a support >= 0, all finite */
    uint32_t padding3;               /* not read */
    PEXAL_ALIGN8 double psf_sigma_x; /* image pixels (not sub-pixels): sigma of the gaussian,
                                        or along the rotated x axis; pixel_box: not read */
    PEXAL_ALIGN8 double psf_sigma_y; /* image pixels: anisotropic_gaussian only, along the
                                        rotated y axis */
    PEXAL_ALIGN8 double psf_angle;   /* radians, anisotropic_gaussian only: the sigma_x axis
                                        turned from pixel x towards pixel y (down) */
    PEXAL_ALIGN8 double psf_support_px; /* image pixels, both gaussians: the kernel is cut to
                                           |dx|, |dy| <= support around the sample. 0 leaves one
                                           tap, so the image is the pixel_box's whatever sigma:
                                           use about 3 sigma */
    uint32_t psf_separable;             /* 0 or 1, both gaussians: 1 filters rows, then columns
                                           (the anisotropic one only when the angle's sine is
                                           below 1e-12); the values agree to rounding */
    uint32_t padding4;                  /* not read */
    uint32_t coord_sys;        /* 0 "opengl", 1 "opencv": the pose form of camera files only;
                                  the render does not read it */
    uint32_t subpx_centre_map; /* lens inversion of the sample centres: 0 a table of every
                                  sub-pixel, 1 none (solved per tile while drawing), 2 a table
                                  of every pixel; 0 and 2 fail a lens that cannot be inverted
                                  before anything is drawn */
} CameraDesc;

/* Render options. An all-zero record is valid: a zero count or size selects
 * its default. Sizes: a minimum at most its maximum, an override between
 * them, at every mode.
 *
 * Threads (docs/performance.md). A zeroed record renders on the calling
 * thread alone. The call runs total_threads T threads (the caller's
 * included) in render groups: with more cameras than T, T groups of one
 * thread; otherwise G groups of T / G threads, G the largest divisor of T
 * not above the camera count. The groups take (frame, camera) jobs from one
 * shared cursor; a job uses min(group threads, raster_workers_per_job)
 * threads to draw and up to geom_workers_per_job to prepare its geometry,
 * so T alone speeds up only several cameras. On N cores set all three to
 * N: every job then uses its whole group, for any camera count. Two
 * cameras draw side by side only when T is even (T = 15 makes one group
 * that draws them in turn). Many frames: several per call, render_mode 1,
 * and async_save to write files while the next frame renders. The images
 * do not depend on any of these counts. */
typedef struct RenderOptionsDesc {
    uint32_t render_mode;          /* 0 frame by frame (the groups meet after every frame), 1 all
                                      (frame, camera) jobs from one cursor, no wait between frames */
    uint16_t total_threads;        /* threads of the call, split into render groups; 0 selects 1 */
    uint16_t frame_batch_size;     /* jobs a group takes from the cursor at once; 0 selects 1 */
    uint16_t geom_jobs_in_flight;  /* jobs of a batch whose geometry is prepared side by side,
                                      at most the batch's jobs and the group's threads; 0
                                      selects 1 */
    uint16_t geom_workers_per_job; /* threads preparing one job's geometry (projection, culling,
                                      binning), at most the group's; 0 selects 1 */
    uint32_t geometry_scheduling_mode; /* 0 jobs in flight, 1 one at a time, 2 automatic (one at
                                          a time from 100,000 elements in the scene on) */
    uint16_t raster_workers_per_job;   /* threads drawing one job's tiles, at most the group's;
                                          0 selects 1; report mode 2 draws with 1, and modes 1,
                                          2 refuse more ("FullStatsRequiresSingleRasterWorker") */
    uint16_t padding0;                 /* not read */
    uint32_t save_strategy;       /* 0 image files, 1 memory, 2 both, 3 neither; files are written
                                     only when pexalRaster gets an output directory */
    uint32_t image_mode;          /* 0 grey, 1 rgb, 2 fields as they are; modes 1, 2: grey
                                     and rgb need 1 or 3 fields */
    uint32_t hull_mode;           /* visibility box of Tri6 and the quadrilaterals: 0 node test,
                                     1 hull test, 2 hull test with refinement */
    uint32_t newton_seed_mode;    /* start of the inverse mapping of Tri6 and the
                                     quadrilaterals: 0 element centre, 1 hull seeds (with hull
                                     modes 1 and 2) */
    uint32_t newton_seed_reuse;   /* 0 or 1: 1 seeds every later batch of an element's samples
                                     from its best solved sample */
    uint32_t validate_input_mode; /* 0 none, 1 request checks, 2 request and element checks
                                     (docs/validation.md) */
    uint32_t report_mode;         /* 0 none; 1 per-frame report; 2 full statistics, every
                                     element kind (docs/reports.md). A call with reports
                                     sizes one report buffer per render group (its save
                                     thread's with async_save) for its longest report, a few
                                     kilobytes plus the output directory's path:
                                     "OutOfMemory" when it cannot be had */
    uint16_t tile_size_min;       /* tile side of buffer mode 0, pixels; 0 selects 1 */
    uint16_t tile_size_max;       /* pixels; 0 selects 256 */
    uint32_t padding1;            /* not read */
    PEXAL_ALIGN8 double background_value; /* every plane of pixels no element covers, in the
                                             planes' unit; modes 1, 2: finite */
    uint8_t async_save; /* non-zero, with save strategy 0 only: a save thread per render group
                           writes one frame's files while the next frame renders; render
                           mode 1 (in mode 0 it lives for one frame, overlapping only the
                           frame's other cameras) */
    uint8_t padding2;   /* not read */
    uint16_t tile_size_override;                /* pixels, fixes the tile side; 0: none */
    uint16_t global_subpx_tile_size_min;        /* tile side of buffer modes 1, 2, sub-pixels;
                                                   0 selects 64 */
    uint16_t global_subpx_tile_size_max;        /* sub-pixels; 0 selects 1024 */
    uint16_t global_subpx_tile_size_override;   /* sub-pixels; 0: none */
    uint16_t global_subpx_stripe_size_min;      /* stripe height of buffer mode 2, sub-pixel
                                                   rows; 0 selects 256 */
    uint16_t global_subpx_stripe_size_max;      /* sub-pixel rows; 0 selects 4096 */
    uint16_t global_subpx_stripe_size_override; /* sub-pixel rows; 0: none */
    uint32_t save_frame_buff_count; /* frames the asynchronous saver may hold; 0 selects 3 */
    uint32_t image_format;          /* 0 csv, 1 fimg, 2 ppm, 3 bmp, 4 tiff */
    /* Bits per file sample, 0 for the format's default; when files are
     * written, at every mode: csv 1 to 31, fimg any (ignored), ppm 1 to 16,
     * bmp and tiff 8 or 16, else "InvalidBits"; above 255
     * "InvalidImageSaveOpts". */
    uint32_t bit_depth;
    uint32_t scale_strategy;       /* 0 to 3: value to sample mapping of the files
                                      (docs/output-formats.md); 0 stores ppm, bmp and tiff
                                      samples as the values are, so values 0 to 1 become 0 and 1 */
    PEXAL_ALIGN8 double range_min; /* file strategies 2 (value bounds) and 3 (target range of
                                      the normalised value); else not read */
    PEXAL_ALIGN8 double range_max; /* the same; strategy 2 divides by 1 unless min < max */
    /* Files of report mode 2, written with an output directory: each
     * non-zero byte adds one, as "diag_cam<c>_frame<f>_<name>" bmp and csv
     * files (docs/reports.md); not read at other report modes. No stage
     * writes the depth, earlyout and occupancy maps: they hold their initial
     * value, 0, everywhere. Nor does any stage count depth tests: the
     * report's "Total Depth Tests" and "Depth Tests Failed" print 0. */
    uint8_t diag_solver_table;   /* the "_solver.csv" table (with the iters, conv and
                                    earlyout maps on; its earlyout column is 0, its
                                    inv_z column 0, or nan without the depth map) */
    uint8_t diag_iters;          /* the "iters" map: Newton steps per sub-pixel */
    uint8_t diag_xi;             /* the "xi" map: the solved xi per sub-pixel */
    uint8_t diag_eta;            /* the "eta" map: the solved eta per sub-pixel */
    uint8_t diag_conv;           /* the "conv" map, per sub-pixel: 1 converged in the
                                    element, else 0 */
    uint8_t diag_jdet;           /* the "Jdet" map: the Jacobian determinant per sub-pixel,
                                    d(x W, y W)/d(xi, eta) with x, y in pixels from the image
                                    centre (y down) and W the depth in metres; 3-node
                                    triangles d(x, y)/d(xi, eta). Negative on a front face,
                                    positive for optimised triangles */
    uint8_t diag_tile_timing;    /* the "tile_timing" map, one value per tile */
    uint8_t diag_tile_density;   /* the "tile_density" map, one value per tile */
    uint8_t diag_tile_occupancy; /* the "tile_occupancy" map, one value per tile */
    uint8_t diag_depth;          /* the "depth" map, per sub-pixel: 0, never written */
    uint8_t diag_earlyout;       /* the "earlyout" map, per sub-pixel: 0, never written */
    uint8_t diag_occupancy;      /* the "occupancy" map, per pixel: 0, never written */
    uint8_t diag_normals;        /* the "normals" maps: three planes per sub-pixel, n x 0.5
                                    + 0.5; 0 where no element was drawn or the mesh's
                                    normal_type is 0 */
    uint8_t padding3[3];         /* not read */
    uint32_t buffer_mode;        /* 0 tile_local (each tile filters its own samples), 1
                                    global_subpx_full (one sample buffer of the whole image), 2
                                    global_subpx_stripe (the same in stripes of rows) */
    /* Zero-terminated; null selects "cam{camera}_frame{frame}_field{field}".
     * Placeholders {camera}, {frame}, {field}, zero-filled with {frame:04}.
     * At every mode: no '/', '\', "..", control characters, or ':' and '}'
     * outside a placeholder; when files are written, every file must get its
     * own name: a varying index needs its placeholder, and placeholders
     * need a non-digit between them unless the first has a fixed width
     * ("InvalidOutputNameFormat", before anything is written). */
    const char* output_name_format;
} RenderOptionsDesc;

/* The caller's memory-output array: doubles, row-major
 * [cameras][frames][planes][height][width]. data may be null only when the
 * product of the extents is 0. */
typedef struct OutputArrayDesc {
    double* data;     /* written by pexalRaster, in the planes' unit */
    uint32_t cameras; /* each extent as pexalCalcOutputDimsScene gives it */
    uint32_t frames;
    uint32_t planes; /* image planes: 1 grey, 3 rgb, or the field count in image mode 2 */
    uint32_t height; /* pixels: the largest pixels_y of the cameras */
    uint32_t width;  /* pixels: the largest pixels_x */
} OutputArrayDesc;

/* The shape a memory-output array must have. */
typedef struct OutputDims {
    uint32_t cameras; /* the camera count */
    uint32_t frames;  /* the frame count of the scene (docs/conventions.md, Frames) */
    uint32_t planes;  /* planes of the image mode */
    uint32_t height;  /* the largest pixels_y of the cameras */
    uint32_t width;   /* the largest pixels_x of the cameras */
} OutputDims;

/* Renders every frame of every camera. output_dir: null writes no file at
 * all; otherwise the directory path is created and every file goes into it
 * (an empty text fails with "BadPathName"). output: null, or the memory-output
 * array, which must be given exactly when the save strategy asks for memory
 * output, with the shape pexalCalcOutputDimsScene gives. Returns 0 on
 * success, 1 on failure. */
PEXAL_API int32_t PEXAL_CALL pexalRaster(const MeshDesc* meshes, uint32_t mesh_count,
                                         const CameraDesc* cameras, uint32_t camera_count,
                                         const RenderOptionsDesc* options, const char* output_dir,
                                         const OutputArrayDesc* output);

/* Copies the name of the last error into buffer (at most buffer_len - 1
 * characters and a terminating zero) and returns the number of characters
 * copied; 0 for a null buffer or a zero length, which writes nothing. The
 * text is not cleared by reading it.
 *
 * The text is one per process, shared by all threads. It is stored and read
 * as a whole: a read gives one complete error name or the empty text, never
 * a mix, also while other threads call the library. But it is the result of
 * the latest call of any thread: a host that calls from several threads and
 * needs the name of its own failure must serialise its calls (a failing call
 * and the read after it); otherwise it may read another thread's name, or
 * the empty text when another call has cleared it since. */
PEXAL_API uint32_t PEXAL_CALL pexalGetLastError(char* buffer, uint32_t buffer_len);

/* ---- Camera files, stereo pairs and camera placement ----
 *
 * Directories: a zero-terminated UTF-8 path, absolute or relative to the
 * current directory; the empty text is the current directory. The saves
 * create the directory's last component when it is missing (its parent must
 * exist); the loads only open it. File names are relative to the directory:
 * they may name a file in a subdirectory but never one outside it (an empty
 * name, a leading '/', a '\', a ':' or a ".." component fails with
 * "BadPathName"), also the names read from a stereo file. No symbolic link
 * below the directory is followed: a name whose subdirectory or file is a
 * link fails with "BadPathName" (saving over a link replaces the link); the
 * directory text itself may pass through links, and may be of any length
 * whose components the file system takes; a directory needs only be
 * searchable (and writable, for a save), not listable. A file is replaced
 * only when the new one is complete. A process killed while it writes
 * leaves no temporary file where the system has unnamed ones (Linux with
 * /proc, on a file system that has them), except in the moment between the
 * two steps that replace an existing file; what it leaves otherwise (a
 * named temporary, ".pexal-<writer>-<pid>-<n>.tmp") the next save or image
 * file into that directory from the same machine and process-id namespace
 * removes, where that process may list the directory. A process that could
 * not read /proc from its first write on cannot tell where it runs: its
 * named temporaries (writer 0000000000000000) are never removed by the
 * library. Names of the temporaries' form (".pexal-" ... ".tmp", any case)
 * fail with "BadPathName". Angles are radians in records, degrees
 * in files. A camera read from a file has a pixel-box point-spread function
 * and subpx_centre_map 1. */

/* Reads one camera file into camera (written only on success). An "opencv"
 * file gives the native pose with coord_sys 1. */
PEXAL_API int32_t PEXAL_CALL pexalLoadCamera(const char* dir, const char* file_name,
                                             CameraDesc* camera);

/* Writes camera as a camera file; camera_index goes into "camera_idx". With
 * coord_sys 1 the pose lines hold the OpenCV world-to-camera form. */
PEXAL_API int32_t PEXAL_CALL pexalSaveCamera(const char* dir, const char* file_name,
                                             uint32_t camera_index, const CameraDesc* camera);

/* Reads a stereo file and the two camera files it names ("cam0_file",
 * "cam1_file"); both records are written only when both cameras loaded. */
PEXAL_API int32_t PEXAL_CALL pexalLoadStereoPair(const char* dir, const char* stereo_file_name,
                                                 CameraDesc* cam0, CameraDesc* cam1);

/* Writes "cam0_data<tag>.csv", "cam1_data<tag>.csv" and then the stereo file.
 * The tag is what lies between a leading "stereo_data" and the last four
 * bytes of stereo_file_name (empty for other names); a camera file name of
 * more than 64 bytes fails with "NoSpaceLeft". */
PEXAL_API int32_t PEXAL_CALL pexalSaveStereoPair(const char* dir, const char* stereo_file_name,
                                                 const CameraDesc* cam0, const CameraDesc* cam1);

/* The shape a memory-output array of a render of these records must have.
 * Needs at least one mesh ("NoMeshes") and one camera ("NoCameras"). */
PEXAL_API int32_t PEXAL_CALL pexalCalcOutputDimsScene(const MeshDesc* meshes, uint32_t mesh_count,
                                                      const CameraDesc* cameras,
                                                      uint32_t camera_count,
                                                      const RenderOptionsDesc* options,
                                                      OutputDims* dims);

/* A camera on a sphere around a target (azimuth from +x towards +y, elevation
 * above the xy plane), looking at it without roll: position[3] and angles[3]
 * (alpha, beta, gamma) to copy into a CameraDesc. */
PEXAL_API int32_t PEXAL_CALL pexalPosOrbitCam(double target_x, double target_y, double target_z,
                                              double azimuth, double elevation, double distance,
                                              double* position, double* angles);

/* Two orbit cameras level with the target at the azimuths centre_azimuth -/+
 * separation / 2 (separation is an angle in radians). */
PEXAL_API int32_t PEXAL_CALL pexalPosStereoPair(double target_x, double target_y, double target_z,
                                                double distance, double separation,
                                                double centre_azimuth, double* cam0_position,
                                                double* cam0_angles, double* cam1_position,
                                                double* cam1_angles);

/* The world length one pixel covers at the point, from its depth along the
 * optical axis: the mean over x and y. */
PEXAL_API int32_t PEXAL_CALL pexalCalcPixelResolution(const CameraDesc* camera, double point_x,
                                                      double point_y, double point_z,
                                                      double* resolution);

/* 1 / x: a field-of-view scale and the coverage it leaves are reciprocals.
 * These two leave the last-error text alone. */
PEXAL_API double PEXAL_CALL pexalCoverageToFovScale(double x);
PEXAL_API double PEXAL_CALL pexalFovScaleToCoverage(double x);

/* Framing: the camera position from which a camera with these intrinsics and
 * angles frames the nodes (reference coordinates), on its backward axis from
 * the centre of their bounding box, or from the target in the ...Targ forms.
 * border_factor > 1 leaves a margin. fit_mode: 0 the nodes fit in both
 * directions, 1 they fill the frame in one, 2 fit the width, 3 the height;
 * other values fail with "OptionUnsupported". Coordinate arrays have 3
 * columns ("InvalidCoordsShape") and at least one row
 * ("ZeroCoordinateCount"). The centred mesh forms need a mesh ("NoMeshes")
 * with a node ("ZeroCoordinateCount"); the target mesh form without nodes
 * gives the target. NaN coordinates are skipped. */
PEXAL_API int32_t PEXAL_CALL pexalPosFrameMeshes(const MeshDesc* meshes, uint32_t mesh_count,
                                                 uint32_t pixels_x, uint32_t pixels_y,
                                                 double pixel_size_x, double pixel_size_y,
                                                 double focal_length, double alpha, double beta,
                                                 double gamma, double border_factor,
                                                 uint32_t fit_mode, double* position);
PEXAL_API int32_t PEXAL_CALL pexalPosFrameMeshesTarg(
    const MeshDesc* meshes, uint32_t mesh_count, double target_x, double target_y, double target_z,
    uint32_t pixels_x, uint32_t pixels_y, double pixel_size_x, double pixel_size_y,
    double focal_length, double alpha, double beta, double gamma, double border_factor,
    uint32_t fit_mode, double* position);
/* pexalPosFrameMeshes with fit mode 0. */
PEXAL_API int32_t PEXAL_CALL pexalPosFillFrameFromRotOverMeshes(
    const MeshDesc* meshes, uint32_t mesh_count, uint32_t pixels_x, uint32_t pixels_y,
    double pixel_size_x, double pixel_size_y, double focal_length, double alpha, double beta,
    double gamma, double border_factor, double* position);
PEXAL_API int32_t PEXAL_CALL pexalPosFrameCoords(const ArrayDesc2D* coords, uint32_t pixels_x,
                                                 uint32_t pixels_y, double pixel_size_x,
                                                 double pixel_size_y, double focal_length,
                                                 double alpha, double beta, double gamma,
                                                 double border_factor, uint32_t fit_mode,
                                                 double* position);
PEXAL_API int32_t PEXAL_CALL pexalPosFrameCoordsTarg(
    const ArrayDesc2D* coords, double target_x, double target_y, double target_z, uint32_t pixels_x,
    uint32_t pixels_y, double pixel_size_x, double pixel_size_y, double focal_length, double alpha,
    double beta, double gamma, double border_factor, uint32_t fit_mode, double* position);
/* pexalPosFrameCoords with fit mode 0. */
PEXAL_API int32_t PEXAL_CALL pexalPosFillFrameFromRot(const ArrayDesc2D* coords, uint32_t pixels_x,
                                                      uint32_t pixels_y, double pixel_size_x,
                                                      double pixel_size_y, double focal_length,
                                                      double alpha, double beta, double gamma,
                                                      double border_factor, double* position);

/* The centre of the bounding box of the nodes: centre[3]. */
PEXAL_API int32_t PEXAL_CALL pexalRoiCentOverMeshes(const MeshDesc* meshes, uint32_t mesh_count,
                                                    double* centre);
PEXAL_API int32_t PEXAL_CALL pexalRoiCentFromCoords(const ArrayDesc2D* coords, double* centre);

#ifdef __cplusplus
}
#endif

/* Record sizes, checked wherever the header is compiled with a static
 * assertion available (C++11, C11). */
#if defined(__cplusplus)
#define PEXAL_SIZE_CHECK(type, size) static_assert(sizeof(type) == (size), #type " size")
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PEXAL_SIZE_CHECK(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#endif
#ifdef PEXAL_SIZE_CHECK
#if UINTPTR_MAX == 0xFFFFFFFFu
PEXAL_SIZE_CHECK(ArrayDesc2D, 12);
PEXAL_SIZE_CHECK(ArrayDesc3D, 16);
PEXAL_SIZE_CHECK(MeshDesc, 840);
PEXAL_SIZE_CHECK(CameraDesc, 568);
PEXAL_SIZE_CHECK(RenderOptionsDesc, 136);
PEXAL_SIZE_CHECK(OutputArrayDesc, 24);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
PEXAL_SIZE_CHECK(ArrayDesc2D, 16);
PEXAL_SIZE_CHECK(ArrayDesc3D, 24);
PEXAL_SIZE_CHECK(MeshDesc, 896);
PEXAL_SIZE_CHECK(CameraDesc, 568);
PEXAL_SIZE_CHECK(RenderOptionsDesc, 144);
PEXAL_SIZE_CHECK(OutputArrayDesc, 32);
#endif
PEXAL_SIZE_CHECK(OutputDims, 20);
#undef PEXAL_SIZE_CHECK
#endif

#endif /* PEXAL_PEXAL_H */
