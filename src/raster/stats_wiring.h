// How a statistics level is wired into a raster job, as its statistics
// policy (raster/stats_policy.h) states it beside its other capabilities:
// where the instances' sink is, whether the raster workers' blocks are merged
// into the job's statistics after a dispatch, and whether the level needs a
// single writer (one raster worker per job). The raster dispatch and the
// request validation ask this, never the level itself.
#pragma once

#include <cstdint>

#include "core/enums.h"

namespace pexal {

// Where an instance of a level puts its counters (RasterStatsSink).
enum class StatsSinkAt : std::uint8_t {
    Nowhere = 0,      // no statistics
    WorkerBlock = 1,  // the raster worker's own block (counters only)
    JobStats = 2,     // the job's statistics: counters and diagnostic maps
};

struct StatsWiring {
    StatsSinkAt sink = StatsSinkAt::Nowhere;
    bool mergesWorkerBlocks = false;  // blocks added into the job's statistics after a dispatch
    bool singleWriter = false;        // the job's statistics are written without synchronisation

    // The instances write the job's diagnostic maps, which the job must have
    // before it draws.
    constexpr bool writesMaps() const noexcept { return sink == StatsSinkAt::JobStats; }
};

// The wiring of a level (values outside the enumeration: none's).
StatsWiring statsWiring(StatsLevel level) noexcept;

}  // namespace pexal
