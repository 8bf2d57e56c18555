// Loading and saving camera files and stereo pairs in a directory given by
// its path. File names given by the caller or read from a stereo file stay
// inside the directory (subdirectories allowed) and are the same on every
// system: none that Windows would alter or take for a device, and none of
// the form of the library's temporary files ("BadPathName").
//
// A load opens the directory, never creates it; a save creates its last
// component when missing (its parent must exist; any existing entry
// counts). The empty path is the process's current directory.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/camera_model.h"
#include "core/result.h"

namespace pexal {

// The camera file name in dirPath: the name's error, the directory's, then
// those of parseCameraCsv.
Result<CameraModel> loadCameraFile(std::string_view dirPath, std::string_view name);

// The camera file name in dirPath, written whole or not at all. A refused
// name leaves the file system untouched.
ErrorCode saveCameraFile(std::string_view dirPath, std::string_view name, std::uint32_t cameraIndex,
                         const CameraModel& camera);

struct CameraPair {
    CameraModel cam0;
    CameraModel cam1;
};

// The two cameras a stereo file names in its "cam0_file" and "cam1_file"
// keys ("MissingCameraField" without them), each read from dirPath.
Result<CameraPair> loadStereoFiles(std::string_view dirPath, std::string_view stereoName);

// The stereo file and its two camera files (names from stereoCameraNames,
// "NoSpaceLeft" when none can be built or one is longer than
// kStereoCameraNameMax). The camera files are written first, the stereo
// file last. Throws std::bad_alloc.
ErrorCode saveStereoFiles(std::string_view dirPath, std::string_view stereoName,
                          const CameraModel& cam0, const CameraModel& cam1);

}  // namespace pexal
