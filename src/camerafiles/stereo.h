// Stereo-pair files: two camera files and one stereo file naming them, with
// the first camera's region-of-interest centre, the baseline, the relative
// rotation and both cameras' intrinsics in pixels.
#pragma once

#include <string>
#include <string_view>

#include "core/camera_model.h"
#include "core/result.h"
#include "output/byte_sink.h"

namespace pexal {

// A camera file name is built in this many bytes.
inline constexpr std::size_t kStereoCameraNameMax = 64;

// The names of the two camera files of a stereo file name: "cam0_data" and
// "cam1_data" + tag + ".csv". The tag is what lies between a leading
// "stereo_data" and the name's last four bytes; empty for any other name.
struct StereoCameraNames {
    std::string cam0;
    std::string cam1;
    // The name begins with "stereo_data" but is too short for the four-byte
    // ending (12 to 14 bytes): no names can be built.
    bool noRoomForTag = false;
};
// Throws std::bad_alloc.
StereoCameraNames stereoCameraNames(std::string_view stereoName);

// The 23 lines of the stereo file, from the two native models (their pose
// taken as it is, whatever the coordinate-system flag).
ErrorCode formatStereoCsv(OutBuffer& out, std::string_view cam0File, std::string_view cam1File,
                          const CameraModel& cam0, const CameraModel& cam1) noexcept;

}  // namespace pexal
