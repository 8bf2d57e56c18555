// The byte layout of the caller records, field by field, for both pointer
// sizes. Included by the code that reads the records and compiled with -m32 by
// the test suite, so a layout change on either target fails the build.
#pragma once

#include <cstddef>

#include "pexal/pexal.h"

// The expected offset is chosen by pointer size, and the field is named in the message, so a moved
// coords stops the build with "MeshDesc.coords offset". Both numbers stay in the source, but one
// build checks only the column of its own target.
#define PEXAL_OFFSET(type, field, off32, off64)                                      \
    static_assert(offsetof(type, field) == (sizeof(void*) == 4 ? (off32) : (off64)), \
                  #type "." #field " offset")

// PEXAL_OFFSET takes every pointer size other than 4 as the 64-bit case, so this check has to rule
// out sizes that are neither 4 nor 8.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "unsupported pointer size");

// The leading pointer is the only part that changes size, so the counts move by 4. The record
// takes 12 bytes on 32-bit and 16 on 64-bit, which is the step from coords to connectivity in
// MeshDesc.
PEXAL_OFFSET(ArrayDesc2D, data, 0, 0);
PEXAL_OFFSET(ArrayDesc2D, rows, 4, 8);
PEXAL_OFFSET(ArrayDesc2D, cols, 8, 12);

// Three counts after an 8-byte pointer end at 20, and pointer alignment rounds the record up to 24
// bytes. On 32-bit it is 16 bytes with nothing to round.
PEXAL_OFFSET(ArrayDesc3D, data, 0, 0);
PEXAL_OFFSET(ArrayDesc3D, dim0, 4, 8);
PEXAL_OFFSET(ArrayDesc3D, dim1, 8, 12);
PEXAL_OFFSET(ArrayDesc3D, dim2, 12, 16);

// From scale_over on, the 64-bit offsets are the 32-bit ones + 0x38.
#define PEXAL_MESH_TAIL(field, off32) PEXAL_OFFSET(MeshDesc, field, off32, (off32) + 0x38)
// On 64-bit a 4-byte gap follows mesh_type, because the pointer that opens coords must start on a
// multiple of 8.
PEXAL_OFFSET(MeshDesc, mesh_type, 0x000, 0x000);
PEXAL_OFFSET(MeshDesc, coords, 0x004, 0x008);
PEXAL_OFFSET(MeshDesc, connectivity, 0x010, 0x018);
PEXAL_OFFSET(MeshDesc, displacements, 0x01c, 0x028);
// The two targets are 0x14 apart here: 4 from the gap before coords, 4 from each of the two 2D
// arrays and 8 from displacements, which grows from 16 to 24 bytes.
PEXAL_OFFSET(MeshDesc, padding0, 0x02c, 0x040);
PEXAL_OFFSET(MeshDesc, shader_tag, 0x030, 0x044);
PEXAL_OFFSET(MeshDesc, uvs, 0x034, 0x048);
PEXAL_OFFSET(MeshDesc, texture_f64, 0x040, 0x058);
PEXAL_OFFSET(MeshDesc, texture_u8, 0x050, 0x070);
PEXAL_OFFSET(MeshDesc, texture_u16, 0x060, 0x088);
PEXAL_OFFSET(MeshDesc, texture_storage, 0x070, 0x0a0);
PEXAL_OFFSET(MeshDesc, tex_sample, 0x074, 0x0a4);
PEXAL_OFFSET(MeshDesc, tex_sample_mode, 0x078, 0x0a8);
PEXAL_OFFSET(MeshDesc, bit_depth, 0x07c, 0x0ac);
PEXAL_OFFSET(MeshDesc, scale_strategy, 0x080, 0x0b0);
PEXAL_OFFSET(MeshDesc, padding1, 0x084, 0x0b4);
// padding1 takes the four bytes before this field, so range_min falls on a multiple of 8 on both
// targets, 0x088 and 0x0b8.
PEXAL_OFFSET(MeshDesc, range_min, 0x088, 0x0b8);
PEXAL_OFFSET(MeshDesc, range_max, 0x090, 0x0c0);
PEXAL_OFFSET(MeshDesc, nodal_field, 0x098, 0x0c8);
// nodal_field adds the last 8 bytes of difference, from 0x30 to 0x38: 0x0c8 + 24 = 0x0e0, which is
// 0x0a8 + 0x38. As 0x38 is a multiple of 8, fields after this keep the same alignment on both
// targets. A pointer added further down would break the fixed shift.
PEXAL_MESH_TAIL(scale_over, 0x0a8);
PEXAL_MESH_TAIL(func_builtin, 0x0ac);
PEXAL_MESH_TAIL(func_coord_mode, 0x0b0);
PEXAL_MESH_TAIL(padding2, 0x0b4);
PEXAL_MESH_TAIL(func_header, 0x0b8);
PEXAL_MESH_TAIL(func_constant, 0x0e8);
PEXAL_MESH_TAIL(func_linear, 0x108);
PEXAL_MESH_TAIL(func_quadratic, 0x168);
PEXAL_MESH_TAIL(func_sin_cos, 0x228);
PEXAL_MESH_TAIL(func_checker, 0x298);
PEXAL_MESH_TAIL(func_dots, 0x2a8);
PEXAL_MESH_TAIL(func_normal_z, 0x2b0);
PEXAL_MESH_TAIL(func_cos_grid, 0x2f0);
PEXAL_MESH_TAIL(reserved, 0x320);
PEXAL_MESH_TAIL(normal_type, 0x340);
PEXAL_MESH_TAIL(padding3, 0x344);
#undef PEXAL_MESH_TAIL

// No pointer: the same on both targets.
#define PEXAL_CAM(field, off) PEXAL_OFFSET(CameraDesc, field, off, off)
// The i386 System V ABI lets a double inside a struct sit on a multiple of 4. The named padding
// fields keep offsets such as 120 for k1 and 520 for psf_sigma_x on multiples of 8 without relying
// on the compiler's own padding.
PEXAL_CAM(pixels_x, 0);
PEXAL_CAM(pixels_y, 4);
PEXAL_CAM(pixel_size_x, 8);
PEXAL_CAM(pixel_size_y, 16);
PEXAL_CAM(pos_x, 24);
PEXAL_CAM(pos_y, 32);
PEXAL_CAM(pos_z, 40);
PEXAL_CAM(rot_alpha_z, 48);
PEXAL_CAM(rot_beta_y, 56);
PEXAL_CAM(rot_gamma_x, 64);
PEXAL_CAM(roi_cent_x, 72);
PEXAL_CAM(roi_cent_y, 80);
PEXAL_CAM(roi_cent_z, 88);
PEXAL_CAM(focal_length, 96);
PEXAL_CAM(sub_sample, 104);
PEXAL_CAM(padding0, 108);
PEXAL_CAM(distortion_model, 112);
PEXAL_CAM(padding1, 116);
PEXAL_CAM(k1, 120);
PEXAL_CAM(k2, 128);
PEXAL_CAM(k3, 136);
PEXAL_CAM(k4, 144);
PEXAL_CAM(k5, 152);
PEXAL_CAM(k6, 160);
PEXAL_CAM(p1, 168);
PEXAL_CAM(p2, 176);
PEXAL_CAM(poly_order, 184);
PEXAL_CAM(poly_has_forward, 188);
PEXAL_CAM(poly_has_inv, 189);
PEXAL_CAM(padding2, 190);
// The four maps follow each other in steps of 80 bytes, 192, 272, 352 and 432, and psf_type comes
// right after at 512. Changing the length of one map moves everything behind it.
PEXAL_CAM(poly_forward_u, 192);
PEXAL_CAM(poly_forward_v, 272);
PEXAL_CAM(poly_inv_u, 352);
PEXAL_CAM(poly_inv_v, 432);
PEXAL_CAM(psf_type, 512);
PEXAL_CAM(padding3, 516);
PEXAL_CAM(psf_sigma_x, 520);
PEXAL_CAM(psf_sigma_y, 528);
PEXAL_CAM(psf_angle, 536);
PEXAL_CAM(psf_support_px, 544);
PEXAL_CAM(psf_separable, 552);
PEXAL_CAM(padding4, 556);
PEXAL_CAM(coord_sys, 560);
PEXAL_CAM(subpx_centre_map, 564);
#undef PEXAL_CAM

// Everything before the name-format pointer is the same on both targets.
#define PEXAL_OPT(field, off) PEXAL_OFFSET(RenderOptionsDesc, field, off, off)
PEXAL_OPT(render_mode, 0x00);
PEXAL_OPT(total_threads, 0x04);
PEXAL_OPT(frame_batch_size, 0x06);
PEXAL_OPT(geom_jobs_in_flight, 0x08);
PEXAL_OPT(geom_workers_per_job, 0x0a);
PEXAL_OPT(geometry_scheduling_mode, 0x0c);
PEXAL_OPT(raster_workers_per_job, 0x10);
PEXAL_OPT(padding0, 0x12);
PEXAL_OPT(save_strategy, 0x14);
PEXAL_OPT(image_mode, 0x18);
PEXAL_OPT(hull_mode, 0x1c);
PEXAL_OPT(newton_seed_mode, 0x20);
PEXAL_OPT(newton_seed_reuse, 0x24);
PEXAL_OPT(validate_input_mode, 0x28);
PEXAL_OPT(report_mode, 0x2c);
PEXAL_OPT(tile_size_min, 0x30);
PEXAL_OPT(tile_size_max, 0x32);
PEXAL_OPT(padding1, 0x34);
PEXAL_OPT(background_value, 0x38);
PEXAL_OPT(async_save, 0x40);
PEXAL_OPT(padding2, 0x41);
PEXAL_OPT(tile_size_override, 0x42);
PEXAL_OPT(global_subpx_tile_size_min, 0x44);
PEXAL_OPT(global_subpx_tile_size_max, 0x46);
PEXAL_OPT(global_subpx_tile_size_override, 0x48);
PEXAL_OPT(global_subpx_stripe_size_min, 0x4a);
PEXAL_OPT(global_subpx_stripe_size_max, 0x4c);
PEXAL_OPT(global_subpx_stripe_size_override, 0x4e);
PEXAL_OPT(save_frame_buff_count, 0x50);
PEXAL_OPT(image_format, 0x54);
PEXAL_OPT(bit_depth, 0x58);
PEXAL_OPT(scale_strategy, 0x5c);
PEXAL_OPT(range_min, 0x60);
PEXAL_OPT(range_max, 0x68);
// The thirteen diag fields take one byte each, 0x70 to 0x7c. padding3 fills 0x7d to 0x7f so that
// buffer_mode starts on a multiple of 4.
PEXAL_OPT(diag_solver_table, 0x70);
PEXAL_OPT(diag_iters, 0x71);
PEXAL_OPT(diag_xi, 0x72);
PEXAL_OPT(diag_eta, 0x73);
PEXAL_OPT(diag_conv, 0x74);
PEXAL_OPT(diag_jdet, 0x75);
PEXAL_OPT(diag_tile_timing, 0x76);
PEXAL_OPT(diag_tile_density, 0x77);
PEXAL_OPT(diag_tile_occupancy, 0x78);
PEXAL_OPT(diag_depth, 0x79);
PEXAL_OPT(diag_earlyout, 0x7a);
PEXAL_OPT(diag_occupancy, 0x7b);
PEXAL_OPT(diag_normals, 0x7c);
PEXAL_OPT(padding3, 0x7d);
PEXAL_OPT(buffer_mode, 0x80);
// buffer_mode ends at 0x84, which suits a 4-byte pointer, while an 8-byte one is moved up to 0x88.
PEXAL_OFFSET(RenderOptionsDesc, output_name_format, 0x84, 0x88);
#undef PEXAL_OPT

PEXAL_OFFSET(OutputArrayDesc, data, 0, 0);
PEXAL_OFFSET(OutputArrayDesc, cameras, 4, 8);
PEXAL_OFFSET(OutputArrayDesc, frames, 8, 12);
PEXAL_OFFSET(OutputArrayDesc, planes, 12, 16);
PEXAL_OFFSET(OutputArrayDesc, height, 16, 20);
PEXAL_OFFSET(OutputArrayDesc, width, 20, 24);

// These are the counts of OutputArrayDesc in the same order without the pointer: width is at 24 -
// 8 = 16 on 64-bit and at 20 - 4 = 16 on 32-bit.
PEXAL_OFFSET(OutputDims, cameras, 0, 0);
PEXAL_OFFSET(OutputDims, frames, 4, 4);
PEXAL_OFFSET(OutputDims, planes, 8, 8);
PEXAL_OFFSET(OutputDims, height, 12, 12);
PEXAL_OFFSET(OutputDims, width, 16, 16);

// Arrays of records are read with these strides, and doubles stay 8-aligned
// inside every element of an array.
static_assert(alignof(MeshDesc) == 8 && alignof(CameraDesc) == 8 && alignof(RenderOptionsDesc) == 8,
              "records with doubles are 8-aligned");

#undef PEXAL_OFFSET
