// The run summary a render call prints on standard output at report modes 1
// and 2 after a successful dispatch: buffer mode, global tile and stripe
// sizes, the call's three timings, the average frame time and the pixel
// throughput. It is the call's last output.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/model.h"
#include "output/byte_sink.h"
#include "report/frame_reports.h"

namespace pexal {

struct RunSummary {
    double setupNs = 0;
    double dispatchNs = 0;
    double totalNs = 0;
    std::uint32_t frameCount = 0;
    const ReportCamera* cameras = nullptr;  // every camera of the call
    std::uint32_t cameraCount = 0;
};

// 10 lines in tile_local, 11 in global_subpx_full (the global tile line),
// 12 in global_subpx_stripe (and the stripe height line). The global tile is
// g rounded down to a multiple of camera 0's sub-sampling S0 (g: the tile
// override when present, else the minimum); 0 when there is no camera or S0
// is 0. Returns Ok or the sink's error ("WriteFailed").
ErrorCode writeRunSummary(ByteSink& out, const RunSummary& summary,
                          const RenderOptions& options) noexcept;

// Whether a call at this report mode ends with the run summary (modes 1 and
// 2).
constexpr bool writesRunSummary(ReportMode mode) noexcept {
    return mode != ReportMode::None;
}

}  // namespace pexal
