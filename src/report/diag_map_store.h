// Where the diagnostic maps of report mode 2 live while a render group works:
// sets of maps that the group keeps and hands from job to job. One job's
// maps are large (the nine every job has take 1.44 GB at 2448 x 2048, S = 2),
// and fresh memory costs a page fault per page on its first touch and work
// per page again when it is given back. So each set is one block straight
// from the system (huge pages where it gives them), a set is handed to the
// next job whose maps have the same shapes, and a set handed on is reset only
// where the job before wrote (the rasteriser records where, DiagMapWrites).
// What a job sees is the same either way: every map at its initial value.
//
// With synchronous saving a group holds one set at a time: a job gives its
// set back before the next one takes it, and a job whose maps have other
// shapes frees the sets nobody holds before it allocates its own. With the
// asynchronous saver every save slot may hold one more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "platform/parallel_for.h"
#include "report/frame_stats.h"

namespace pexal {

struct DiagMapSet;

class DiagMapStore {
  public:
    DiagMapStore() noexcept;
    DiagMapStore(const DiagMapStore&) = delete;
    DiagMapStore& operator=(const DiagMapStore&) = delete;
    ~DiagMapStore();

    // Gives `stats` (which holds no maps) the maps of `flags` and `geometry`
    // (allocDiagMaps' maps, shapes and initial values), in a set of the
    // store: a kept one of the same shapes, reset where its last job wrote,
    // or a new one. The resets and initial values are written by `workers`
    // in parallel. The set goes back to the store with releaseDiagMaps (or
    // the record's end), from any thread. Errors: allocDiagMaps' ones.
    ErrorCode acquire(FrameStats& stats, const DiagFlags& flags, const DiagMapGeometry& geometry,
                      const WorkerGroup& workers) noexcept;

    // Frees every set that no record holds.
    void releaseUnused() noexcept;
    // The bytes of the sets held, in use or not.
    std::size_t bytesHeld() const noexcept;

  private:
    friend void giveBackDiagMapSet(DiagMapSet& set, const DiagMapWrites& written) noexcept;
    void giveBack(DiagMapSet& set, const DiagMapWrites& written) noexcept;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<DiagMapSet>> sets_;
};

// For releaseDiagMaps: a record gives its set back to the set's store, with
// what the record's job wrote into it.
void giveBackDiagMapSet(DiagMapSet& set, const DiagMapWrites& written) noexcept;

}  // namespace pexal
