// A render group as the render entry hands it to the render driver: the
// workers that run its jobs and the memory they render in.
#pragma once

#include <cstdint>

namespace pexal {

class WorkerPool;
struct GroupWorkspace;

// One group of workers that runs render jobs: its own worker pool (workerCount
// - 1 pool threads beside the group's own thread, or more), its worker count,
// the group's own thread included (at least 1), and the working memory it
// renders in: a workspace kept between calls, or null for one made and freed
// by the call.
struct RenderGroup {
    WorkerPool* workerPool = nullptr;
    std::uint16_t workerCount = 0;
    GroupWorkspace* workspace = nullptr;
};

}  // namespace pexal
