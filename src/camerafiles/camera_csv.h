// Camera files: one camera as "key,value" lines (syntax in key_value.h).
//
// Keys read, in this order (the first failure decides the error):
// "coord_sys" (optional word; exactly "opencv" sets the flag), "pixels_x",
// "pixels_y" (u32), "pixel_size_x_m", "pixel_size_y_m", "pos_x_m", "pos_y_m",
// "pos_z_m", "rot_alpha_z_deg", "rot_beta_y_deg", "rot_gamma_x_deg" (degrees),
// "roi_cent_x_m", "roi_cent_y_m", "roi_cent_z_m", "focal_length_m",
// "sub_sample" (u32), "distortion_model" (looked up here, compared after the
// polynomial keys), "poly_has_forward", "poly_has_inv" (u8, default 0),
// "poly_order" (u8, default 2, 1-3; read only when a map flag is set), the
// coefficients of each flagged map, then by the model "k1", "k2", "k3",
// ("k4", "k5", "k6"), "p1", "p2". Unknown keys are ignored.
//
// The writer writes every key the reader reads plus the camera index and
// eleven derived values, in one fixed order.
#pragma once

#include <cstdint>
#include <string_view>

#include "camerafiles/key_value.h"
#include "core/camera_model.h"
#include "core/result.h"
#include "output/byte_sink.h"

namespace pexal {

class Directory;

// A camera from the map of a camera file. The PSF is a pixel box (half width
// 0.5) and the sub-pixel centre map mode 1, which a file never carries. An
// "opencv" pose is converted to the native pose and the flag stays set.
// Errors: "MissingCameraField", "InvalidCharacter", "Overflow",
// "InvalidPolynomialOrder", "InvalidDistortionModel", "MissingPolynomialMap",
// "NoSpaceLeft".
Result<CameraModel> parseCameraMap(const KeyValueMap& map) noexcept;

// The camera file name (relative to dir) read and parsed: the errors of
// readKeyValueCsv, then those of parseCameraMap.
Result<CameraModel> parseCameraCsv(const Directory& dir, std::string_view name) noexcept;

// The lines of a camera file into out. With the flag set the pose lines hold
// the OpenCV form of the pose; the derived values always come from the native
// pose. Returns the first error of out ("OutOfMemory" of a string sink, the
// file system's error of a file sink).
ErrorCode formatCameraCsv(OutBuffer& out, std::uint32_t cameraIndex, const CameraModel& m) noexcept;

// The camera file name (relative to dir; checked, may name a file in an
// existing subdirectory) written whole or not at all: an existing file of
// that name is replaced only when every byte of the new one is on disk.
// Errors: the create's ("BadPathName", "IsDir", "FileNotFound",
// "AccessDenied", ...), "WriteFailed" when the buffer cannot be handed over
// in the middle of the file, the file system's error of the final flush.
ErrorCode writeCameraCsv(const Directory& dir, std::string_view name, std::uint32_t cameraIndex,
                         const CameraModel& m) noexcept;

// Degrees to radians and back, by multiplication with these exact doubles.
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;

}  // namespace pexal
