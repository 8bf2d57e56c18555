#include "camerafiles/camera_files.h"

#include "camerafiles/camera_csv.h"
#include "camerafiles/file_sink.h"
#include "camerafiles/key_value.h"
#include "camerafiles/stereo.h"
#include "platform/file_names.h"
#include "platform/fs.h"

namespace pexal {
namespace {

// A name of the library's temporary files is refused too: the next write
// into that directory by anyone may sweep such a file away.
ErrorCode checkFileName(std::string_view name) noexcept {
    PEXAL_TRY(checkRelativePath(name, true));
    if (isTemporaryFileName(name)) return ErrorCode::BadPathName;
    return isPortableRelativePath(name) ? ErrorCode::Ok : ErrorCode::BadPathName;
}

Result<Directory> openDirectory(std::string_view path) {
    if (path.empty()) return Directory::current();
    return Directory::open(path);
}

Result<Directory> createDirectory(std::string_view path) {
    if (path.empty()) return Directory::current();
    const ErrorCode created = Directory::createDir(path);
    if (created != ErrorCode::Ok) return created;
    return Directory::open(path);
}

}  // namespace

Result<CameraModel> loadCameraFile(std::string_view dirPath, std::string_view name) {
    PEXAL_TRY(checkFileName(name));
    const Result<Directory> dir = openDirectory(dirPath);
    if (!dir) return dir.code;
    return parseCameraCsv(dir.value, name);
}

ErrorCode saveCameraFile(std::string_view dirPath, std::string_view name, std::uint32_t cameraIndex,
                         const CameraModel& camera) {
    PEXAL_TRY(checkFileName(name));
    const Result<Directory> dir = createDirectory(dirPath);
    if (!dir) return dir.code;
    return writeCameraCsv(dir.value, name, cameraIndex, camera);
}

Result<CameraPair> loadStereoFiles(std::string_view dirPath, std::string_view stereoName) {
    PEXAL_TRY(checkFileName(stereoName));
    const Result<Directory> dir = openDirectory(dirPath);
    if (!dir) return dir.code;
    const Result<KeyValueMap> map = readKeyValueCsv(dir.value, stereoName);
    if (!map) return map.code;
    const std::string* file0 = map.value.find("cam0_file");
    if (file0 == nullptr) return ErrorCode::MissingCameraField;
    const std::string* file1 = map.value.find("cam1_file");
    if (file1 == nullptr) return ErrorCode::MissingCameraField;
    // The names come from a file: they may not leave the directory either.
    PEXAL_TRY(checkFileName(*file0));
    const Result<CameraModel> model0 = parseCameraCsv(dir.value, *file0);
    if (!model0) return model0.code;
    PEXAL_TRY(checkFileName(*file1));
    const Result<CameraModel> model1 = parseCameraCsv(dir.value, *file1);
    if (!model1) return model1.code;
    return CameraPair{model0.value, model1.value};
}

ErrorCode saveStereoFiles(std::string_view dirPath, std::string_view stereoName,
                          const CameraModel& cam0, const CameraModel& cam1) {
    PEXAL_TRY(checkFileName(stereoName));
    // The camera names carry bytes of the stereo name: checked alike.
    const StereoCameraNames names = stereoCameraNames(stereoName);
    if (!names.noRoomForTag) {
        PEXAL_TRY(checkFileName(names.cam0));
        PEXAL_TRY(checkFileName(names.cam1));
    }

    const Result<Directory> dir = createDirectory(dirPath);
    if (!dir) return dir.code;
    if (names.noRoomForTag || names.cam0.size() > kStereoCameraNameMax ||
        names.cam1.size() > kStereoCameraNameMax) {
        return ErrorCode::NoSpaceLeft;
    }
    // The stereo file is written last: a name of it that cannot be written
    // (a subdirectory that is a link) is refused before the camera files.
    PEXAL_TRY(checkSubdirectories(dir.value, stereoName));
    PEXAL_TRY(writeCameraCsv(dir.value, names.cam0, 0, cam0));
    PEXAL_TRY(writeCameraCsv(dir.value, names.cam1, 1, cam1));
    return writeBufferedFile(dir.value, stereoName, [&](OutBuffer& out) {
        return formatStereoCsv(out, names.cam0, names.cam1, cam0, cam1);
    });
}

}  // namespace pexal
