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
    const void* data;
    uint32_t rows;
    uint32_t cols;
} ArrayDesc2D;

/* A caller array of dim0 x dim1 x dim2 elements: element (i, j, k) is at
 * index (i * dim1 + j) * dim2 + k. Used for displacements (frames, nodes, 3
 * doubles; absent when any extent is 0), nodal fields (frames, nodes,
 * components doubles) and textures (channels, height, width; planar; 8-bit,
 * 16-bit or double texels). */
typedef struct ArrayDesc3D {
    const void* data;
    uint32_t dim0;
    uint32_t dim1;
    uint32_t dim2;
} ArrayDesc3D;

/* One mesh: nodes, elements of one kind, optional per-frame displacements
 * and one shader. Enumerations are full 32-bit values. Elements are drawn
 * only where their nodes run counter-clockwise as the camera sees them
 * (docs/conventions.md). Modes 1, 2: at least one node and one element;
 * mode 2: node indices of an element all different, every coordinate,
 * displacement, field value, UV and double texel finite. */
typedef struct MeshDesc {
    uint32_t mesh_type;        /* 0 Tri3, 1 Tri3Opt, 2 Tri6, 4 Quad4, 5 Quad8, 6 Quad9; modes 1, 2:
                                  Tri3Opt only with cameras whose lens does not distort */
    ArrayDesc2D coords;        /* nodes x 3 doubles, metres */
    ArrayDesc2D connectivity;  /* elements x nodes per element, uint32_t, each < nodes */
    ArrayDesc3D displacements; /* frames x nodes x 3 doubles; all extents 0: none */
    uint32_t padding0;
    uint32_t shader_tag;      /* 0 texture, 1 RGB texture, 2 nodal field, 3 function,
                                 4 RGB function, 5 RGB nodal field */
    ArrayDesc2D uvs;          /* nodes x 2 doubles; function shaders: rows 0 for none
                                 (modes 1, 2: needed for coordinate mode 0) */
    ArrayDesc3D texture_f64;  /* channels x height x width, double texels */
    ArrayDesc3D texture_u8;   /* 8-bit texels */
    ArrayDesc3D texture_u16;  /* 16-bit texels */
    uint32_t texture_storage; /* 0 8-bit, 1 16-bit, 2 double: picks the texture */
    uint32_t tex_sample;      /* 0 nearest, 1 bilinear, 2 Catmull-Rom, 3 Mitchell-Netravali,
                                 4 Lanczos-3, 5 cubic B-spline, 6 quintic B-spline, 7 Lanczos-2 */
    uint32_t tex_sample_mode; /* 0 exact weights, 1 nearest table entry, 2 table interpolation;
                                 nearest and bilinear take 0 only */
    int32_t bit_depth;        /* negative: none. Scale strategies 1 to 3 multiply the scaled
                                 value by 2^b - 1. Above 255: "InvalidBits"; modes 1, 2:
                                 only 8, 10, 12, 14, 16 ("InvalidShaderBitDepth"); mode 0
                                 takes 0 to 255 as given */
    uint32_t scale_strategy;  /* 0 as is, 1 own min/max, 2 given bounds, 3 range into bounds
                                 (docs/output-formats.md); modes 1, 2: strategy 2 needs
                                 finite range_min <= range_max, strategy 3
                                 0 <= range_min <= range_max <= 1 */
    uint32_t padding1;
    PEXAL_ALIGN8 double range_min;
    PEXAL_ALIGN8 double range_max;
    ArrayDesc3D nodal_field;  /* frames x nodes x components (1 to 8; RGB: 3) doubles */
    uint32_t scale_over;      /* 0 or 1, nodal-field shaders: 1 scales over every frame */
    uint32_t func_builtin;    /* 0 constant, 1 linear, 2 quadratic, 3 sinCos, 4 sinCosPoly,
                                 5 checker, 6 dots, 7 normalZ, 8 cosGrid */
    uint32_t func_coord_mode; /* 0 uv, 1 element local, 2 world, 3 world deformed */
    uint32_t padding2;
    /* Function parameters; modes 1, 2: finite, non-zero scales, and the
     * builtin's own conditions ("InvalidFuncShaderParams"). */
    PEXAL_ALIGN8 double func_header[6]; /* scale0, scale1, offset0, offset1, gain, bias */
    PEXAL_ALIGN8 double func_constant[4];
    PEXAL_ALIGN8 double func_linear[12];
    PEXAL_ALIGN8 double func_quadratic[24];
    PEXAL_ALIGN8 double func_sin_cos[14];
    PEXAL_ALIGN8 double func_checker[2];
    PEXAL_ALIGN8 double func_dots[1];
    PEXAL_ALIGN8 double func_normal_z[8];
    PEXAL_ALIGN8 double func_cos_grid[6];
    uint8_t reserved[32];
    uint32_t normal_type; /* 0 none, 1 per element, 2 smoothed node normals */
    uint32_t padding3;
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
    uint32_t pixels_x; /* not 0, at every mode */
    uint32_t pixels_y; /* not 0, at every mode */
    PEXAL_ALIGN8 double pixel_size_x;
    PEXAL_ALIGN8 double pixel_size_y;
    PEXAL_ALIGN8 double pos_x;
    PEXAL_ALIGN8 double pos_y;
    PEXAL_ALIGN8 double pos_z;
    PEXAL_ALIGN8 double rot_alpha_z;
    PEXAL_ALIGN8 double rot_beta_y;
    PEXAL_ALIGN8 double rot_gamma_x;
    PEXAL_ALIGN8 double roi_cent_x; /* region-of-interest centre: sets pixel-size figures */
    PEXAL_ALIGN8 double roi_cent_y;
    PEXAL_ALIGN8 double roi_cent_z;
    PEXAL_ALIGN8 double focal_length;
    uint32_t sub_sample; /* sub-samples per pixel side; 0 selects the default, 2, at every
                            mode. Buffer modes 1, 2 need the global tile side (modes 1, 2)
                            and the stripe height (every mode) to be multiples of it */
    uint32_t padding0;
    uint32_t distortion_model; /* 0 none, 1 brown_conrady, 2 brown_conrady_ext, 3 polynomial,
                                  4 brown_conrady_polynomial, 5 brown_conrady_ext_polynomial */
    uint32_t padding1;
    /* Lens: OpenCV's distCoeffs are (k1, k2, p1, p2, k3, k4, k5, k6). */
    PEXAL_ALIGN8 double k1;
    PEXAL_ALIGN8 double k2;
    PEXAL_ALIGN8 double k3;
    PEXAL_ALIGN8 double k4;
    PEXAL_ALIGN8 double k5;
    PEXAL_ALIGN8 double k6;
    PEXAL_ALIGN8 double p1;
    PEXAL_ALIGN8 double p2;
    uint32_t poly_order; /* 0 to 3; 0 selects 2 */
    uint8_t poly_has_forward;
    uint8_t poly_has_inv;
    uint8_t padding2[2];
    PEXAL_ALIGN8 double poly_forward_u[10];
    PEXAL_ALIGN8 double poly_forward_v[10];
    PEXAL_ALIGN8 double poly_inv_u[10];
    PEXAL_ALIGN8 double poly_inv_v[10];
    uint32_t psf_type; /* 0 pixel_box, 1 gaussian, 2 anisotropic_gaussian; modes 1, 2: the
                          gaussians need sigmas > 0 and a support >= 0, all finite */
    uint32_t padding3;
    PEXAL_ALIGN8 double psf_sigma_x;
    PEXAL_ALIGN8 double psf_sigma_y;
    PEXAL_ALIGN8 double psf_angle;
    PEXAL_ALIGN8 double psf_support_px;
    uint32_t psf_separable; /* 0 or 1 (read for the gaussians only) */
    uint32_t padding4;
    uint32_t coord_sys;        /* 0 "opengl", 1 "opencv": the pose form of camera files only;
                                  the render does not read it */
    uint32_t subpx_centre_map; /* 0 per sub-pixel table, 1 none, 2 per-pixel table */
} CameraDesc;

/* Render options. An all-zero record is valid: a zero count or size selects
 * its default. Sizes: a minimum at most its maximum, an override between
 * them, at every mode. */
typedef struct RenderOptionsDesc {
    uint32_t render_mode; /* 0 frame by frame, 1 all jobs from one cursor */
    uint16_t total_threads;
    uint16_t frame_batch_size;
    uint16_t geom_jobs_in_flight;
    uint16_t geom_workers_per_job;
    uint32_t geometry_scheduling_mode; /* 0 jobs in flight, 1 one at a time, 2 automatic */
    uint16_t raster_workers_per_job;
    uint16_t padding0;
    uint32_t save_strategy;       /* 0 image files, 1 memory, 2 both, 3 neither */
    uint32_t image_mode;          /* 0 grey, 1 rgb, 2 fields as they are; modes 1, 2: grey
                                     and rgb need 1 or 3 fields */
    uint32_t hull_mode;           /* 0 node test, 1 hull test, 2 hull test with refinement */
    uint32_t newton_seed_mode;    /* 0 element centre, 1 hull seeds */
    uint32_t newton_seed_reuse;   /* 0 or 1 */
    uint32_t validate_input_mode; /* 0 none, 1 request checks, 2 request and element checks */
    uint32_t report_mode;         /* 0 none; 1 per-frame report; 2 full statistics, so far
                                     for Tri3 and Tri3Opt meshes only: a render with another
                                     element kind fails with "Unimplemented" */
    uint16_t tile_size_min;       /* pixels; 0 selects 1 */
    uint16_t tile_size_max;       /* pixels; 0 selects 256 */
    uint32_t padding1;
    PEXAL_ALIGN8 double background_value; /* modes 1, 2: finite */
    uint8_t async_save;
    uint8_t padding2;
    uint16_t tile_size_override;                /* 0: none */
    uint16_t global_subpx_tile_size_min;        /* sub-pixels; 0 selects 64 */
    uint16_t global_subpx_tile_size_max;        /* 0 selects 1024 */
    uint16_t global_subpx_tile_size_override;   /* 0: none */
    uint16_t global_subpx_stripe_size_min;      /* sub-pixel rows; 0 selects 256 */
    uint16_t global_subpx_stripe_size_max;      /* 0 selects 4096 */
    uint16_t global_subpx_stripe_size_override; /* 0: none */
    uint32_t save_frame_buff_count;             /* 0 selects 3 */
    uint32_t image_format;                      /* 0 csv, 1 fimg, 2 ppm, 3 bmp, 4 tiff */
    /* Bits per file sample, 0 for the format's default; when files are
     * written, at every mode: csv 1 to 31, fimg any (ignored), ppm 1 to 16,
     * bmp and tiff 8 or 16, else "InvalidBits"; above 255
     * "InvalidImageSaveOpts". */
    uint32_t bit_depth;
    uint32_t scale_strategy; /* 0 to 3: value to sample mapping of the files
                                (docs/output-formats.md) */
    PEXAL_ALIGN8 double range_min;
    PEXAL_ALIGN8 double range_max;
    uint8_t diag_solver_table;
    uint8_t diag_iters;
    uint8_t diag_xi;
    uint8_t diag_eta;
    uint8_t diag_conv;
    uint8_t diag_jdet;
    uint8_t diag_tile_timing;
    uint8_t diag_tile_density;
    uint8_t diag_tile_occupancy;
    uint8_t diag_depth;
    uint8_t diag_earlyout;
    uint8_t diag_occupancy;
    uint8_t diag_normals;
    uint8_t padding3[3];
    uint32_t buffer_mode; /* 0 tile_local, 1 global_subpx_full, 2 global_subpx_stripe */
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
    double* data;
    uint32_t cameras;
    uint32_t frames;
    uint32_t planes;
    uint32_t height;
    uint32_t width;
} OutputArrayDesc;

/* The shape a memory-output array must have. */
typedef struct OutputDims {
    uint32_t cameras;
    uint32_t frames;
    uint32_t planes;
    uint32_t height;
    uint32_t width;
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
 * directory text itself may pass through links. A file is replaced only when
 * the new one is complete, and no temporary file outlives a killed process
 * (on systems without unnamed temporary files, the next save into the
 * directory removes it). Angles are radians in records, degrees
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
