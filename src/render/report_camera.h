// The figures of a camera record that the reports print.
#pragma once

#include "camera/work_record.h"
#include "report/frame_reports.h"

namespace pexal {

inline ReportCamera reportCameraOf(const CameraWorkRecord& camera) noexcept {
    ReportCamera r;
    r.width = camera.width;
    r.height = camera.height;
    r.subSample = camera.subSample;
    r.distortion = camera.lens.model;
    r.psfType = camera.psf.type;
    r.psfHaloPx = camera.psfKernel.haloPx;
    return r;
}

}  // namespace pexal
