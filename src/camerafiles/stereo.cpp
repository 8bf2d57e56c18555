/*
 * Derives the two camera file names from a stereo file's name, and writes the stereo file's text
 * from two camera models. The two steps are independent: the formatter writes whatever file names
 * its caller passes. The only state that outlasts a call is the output buffer's, including its
 * error.
 */
#include "camerafiles/stereo.h"

#include <cmath>

#include "camerafiles/camera_csv.h"
#include "camerafiles/key_value.h"

namespace pexal {

StereoCameraNames stereoCameraNames(std::string_view stereoName) {
    constexpr std::string_view kPrefix = "stereo_data";
    StereoCameraNames names;
    std::string_view tag;
    if (stereoName.size() > kPrefix.size() && stereoName.starts_with(kPrefix)) {
        // The tag drops the last four bytes whatever they are; a name too
        // short for them has no valid tag.
        if (stereoName.size() < kPrefix.size() + 4) {
            names.noRoomForTag = true;
            return names;
        }
        // For "stereo_data_07.csv", 18 bytes, the tag is 18 - 11 - 4 = 3 bytes, "_07", which gives
        // "cam0_data_07.csv"; a 15-byte name leaves an empty tag.
        tag = stereoName.substr(kPrefix.size(), stereoName.size() - kPrefix.size() - 4);
    }
    for (int i = 0; i < 2; ++i) {
        std::string& n = i == 0 ? names.cam0 : names.cam1;
        n = i == 0 ? "cam0_data" : "cam1_data";
        n += tag;
        n += ".csv";
    }
    return names;
}

ErrorCode formatStereoCsv(OutBuffer& out, std::string_view cam0File, std::string_view cam1File,
                          const CameraModel& cam0, const CameraModel& cam1) noexcept {
    // The writers' results can be dropped because the buffer keeps its first failure, which the
    // final out.error() returns.
    writeCsvHeader(out);
    writeCsvText(out, "cam0_file", cam0File);
    writeCsvText(out, "cam1_file", cam1File);
    writeCsvField(out, "roi_cent_x_m", cam0.roiCent[0]);
    writeCsvField(out, "roi_cent_y_m", cam0.roiCent[1]);
    writeCsvField(out, "roi_cent_z_m", cam0.roiCent[2]);
    const double bx = cam1.position[0] - cam0.position[0];
    const double by = cam1.position[1] - cam0.position[1];
    const double bz = cam1.position[2] - cam0.position[2];
    writeCsvField(out, "baseline_x_m", bx);
    writeCsvField(out, "baseline_y_m", by);
    writeCsvField(out, "baseline_z_m", bz);
    writeCsvField(out, "baseline_len_m", std::sqrt((bx * bx + by * by) + bz * bz));
    // Plain differences of the stored angles, not the angles of a composed rotation, and not
    // wrapped: 170 degrees to -170 gives -340.
    writeCsvField(out, "rel_rot_alpha_z_deg", (cam1.rotAlphaZ - cam0.rotAlphaZ) * kRadToDeg);
    writeCsvField(out, "rel_rot_beta_y_deg", (cam1.rotBetaY - cam0.rotBetaY) * kRadToDeg);
    writeCsvField(out, "rel_rot_gamma_x_deg", (cam1.rotGammaX - cam0.rotGammaX) * kRadToDeg);
    const CameraModel* cams[2] = {&cam0, &cam1};
    static constexpr std::string_view kKeys[2][5] = {
        {"cam0_fx_px", "cam0_fy_px", "cam0_cx_px", "cam0_cy_px", "cam0_focal_length_m"},
        {"cam1_fx_px", "cam1_fy_px", "cam1_cx_px", "cam1_cy_px", "cam1_focal_length_m"},
    };
    for (int i = 0; i < 2; ++i) {
        const CameraModel& c = *cams[i];
        writeCsvField(out, kKeys[i][0], c.focalLength / c.pixelSizeX);
        writeCsvField(out, kKeys[i][1], c.focalLength / c.pixelSizeY);
        // Converting before halving keeps the half pixel of an odd count: 1025 pixels give 512.5.
        writeCsvField(out, kKeys[i][2], static_cast<double>(c.pixelsX) * 0.5);
        writeCsvField(out, kKeys[i][3], static_cast<double>(c.pixelsY) * 0.5);
        writeCsvField(out, kKeys[i][4], c.focalLength);
    }
    return out.error();
}

}  // namespace pexal
