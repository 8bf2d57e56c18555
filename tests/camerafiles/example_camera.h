// The reference camera of the camera-file tests and its file, byte for byte.
// Public header only, so the end-to-end tests share it.
#pragma once

#include <cstring>
#include <string>

#include "pexal/pexal.h"

namespace pexal_test {

// 2048 x 1536 pixels of 10 um, f = 50 mm, 2 sub-samples, at (-0.1, 0, 1)
// with all angles 0, looking at the origin; brown_conrady.
inline CameraDesc exampleCameraDesc() {
    CameraDesc d;
    std::memset(&d, 0, sizeof d);
    d.pixels_x = 2048;
    d.pixels_y = 1536;
    d.pixel_size_x = 0.00001;
    d.pixel_size_y = 0.00001;
    d.pos_x = -0.1;
    d.pos_y = 0.0;
    d.pos_z = 1.0;
    d.focal_length = 0.05;
    d.sub_sample = 2;
    d.distortion_model = 1;
    d.k1 = -0.1;
    d.k2 = 0.01;
    d.k3 = 0.0;
    d.p1 = 0.001;
    d.p2 = -0.002;
    return d;
}

// Its camera file with camera index 0.
inline const std::string kExampleCameraCsv =
    "key,value\n"
    "camera_idx,0\n"
    "coord_sys,opengl\n"
    "pixels_x,2048\n"
    "pixels_y,1536\n"
    "pixel_size_x_m,0.000010000000\n"
    "pixel_size_y_m,0.000010000000\n"
    "focal_length_m,0.050000000000\n"
    "sub_sample,2\n"
    "pos_x_m,-0.100000000000\n"
    "pos_y_m,0.000000000000\n"
    "pos_z_m,1.000000000000\n"
    "rot_alpha_z_deg,0.000000000000\n"
    "rot_beta_y_deg,0.000000000000\n"
    "rot_gamma_x_deg,0.000000000000\n"
    "roi_cent_x_m,0.000000000000\n"
    "roi_cent_y_m,0.000000000000\n"
    "roi_cent_z_m,0.000000000000\n"
    "sensor_size_x_m,0.020480000000\n"
    "sensor_size_y_m,0.015360000000\n"
    "fx_px,5000.000000000000\n"
    "fy_px,5000.000000000000\n"
    "cx_px,1024.000000000000\n"
    "cy_px,768.000000000000\n"
    "roi_plane_dist_m,1.000000000000\n"
    "roi_plane_size_x_m,0.409600000000\n"
    "roi_plane_size_y_m,0.307200000000\n"
    "avg_leng_per_pixel_m,0.000200000000\n"
    "avg_pixel_per_leng,5000.000000000000\n"
    "distortion_model,brown_conrady\n"
    "k1,-0.100000000000\n"
    "k2,0.010000000000\n"
    "k3,0.000000000000\n"
    "k4,0.000000000000\n"
    "k5,0.000000000000\n"
    "k6,0.000000000000\n"
    "p1,0.001000000000\n"
    "p2,-0.002000000000\n"
    "poly_order,2\n"
    "poly_has_forward,0\n"
    "poly_has_inv,0\n";

// The same camera with coord_sys 1: only these lines differ.
inline std::string exampleCameraCsvOpenCv() {
    std::string s = kExampleCameraCsv;
    const auto swap = [&s](const std::string& from, const std::string& to) {
        const std::size_t at = s.find(from);
        if (at != std::string::npos) s.replace(at, from.size(), to);
    };
    swap("coord_sys,opengl\n", "coord_sys,opencv\n");
    swap("pos_x_m,-0.100000000000\n", "pos_x_m,0.100000000000\n");
    swap("pos_y_m,0.000000000000\n", "pos_y_m,-0.000000000000\n");
    swap("rot_alpha_z_deg,0.000000000000\n", "rot_alpha_z_deg,-0.000000000000\n");
    swap("rot_gamma_x_deg,0.000000000000\n", "rot_gamma_x_deg,-180.000000000000\n");
    return s;
}

}  // namespace pexal_test
