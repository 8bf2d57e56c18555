#include "report/diag_map_store.h"

#include <algorithm>
#include <array>
#include <new>

#include "platform/large_block.h"

#if defined(__AVX__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace pexal {

struct DiagMapSet {
    DiagMapStore* store = nullptr;
    void* block = nullptr;
    std::size_t bytes = 0;
    DiagMapPlans plans{};
    DiagMapGeometry geometry;
    std::uint32_t present = 0;  // bit i: map i
    std::array<DiagMapView, kDiagMapCount> views{};
    bool inUse = false;
    // What the last job wrote; a job that did not end its raster stage may
    // have written anywhere (written.complete false).
    DiagMapWrites written;

    DiagMapSet() = default;
    DiagMapSet(const DiagMapSet&) = delete;
    DiagMapSet& operator=(const DiagMapSet&) = delete;
    ~DiagMapSet() { freeLargeBlock(block, bytes); }

    bool sameShapes(std::uint32_t mask, const DiagMapGeometry& g) const noexcept {
        return present == mask && geometry.width == g.width && geometry.height == g.height &&
               geometry.subSample == g.subSample && geometry.tileSide == g.tileSide;
    }
};

namespace {

// Maps start on page boundaries of their own within a set's block.
constexpr std::uint64_t kMapAlign = 4096;
// Below this many bytes the fill runs on the calling thread with plain
// stores, which leave the maps in the cache for the rasteriser; above it the
// stores bypass the cache (a set is far larger than any cache, and a store
// that misses would first read the line it overwrites) and the rows are
// shared among the workers.
constexpr std::uint64_t kLargeFillBytes = std::uint64_t{8} << 20;

// `rows` rows of `cols` values from `first`, `stride` values apart, all set
// to `value`; or, for `touch`, rows of fresh pages that read 0 already and
// get one store of 0 per page, so that their page faults happen here,
// shared among the workers, and not in the raster stage's first writes.
struct FillRun {
    double* first = nullptr;
    std::uint64_t stride = 0;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    double value = 0.0;
    bool touch = false;
};

// Doubles per 4 KiB page, the smallest page there is.
constexpr std::uint64_t kPageValues = 4096 / sizeof(double);

void touchRow(double* p, std::uint64_t n) noexcept {
    if (n == 0) return;
    for (std::uint64_t i = 0; i < n; i += kPageValues) p[i] = 0.0;
    p[n - 1] = 0.0;  // the page of the row's end
}

// At most one run per plane of every map.
constexpr std::size_t kMaxRuns = kDiagMapCount * 3;

void fillRow(double* p, std::uint64_t n, double v, bool stream) noexcept {
#if defined(__AVX__)
    if (stream) {
        while (n != 0 && (reinterpret_cast<std::uintptr_t>(p) & 31) != 0) {
            *p++ = v;
            --n;
        }
        const __m256d x = _mm256_set1_pd(v);
        for (; n >= 4; n -= 4, p += 4) _mm256_stream_pd(p, x);
    }
#elif defined(__SSE2__)
    if (stream) {
        if (n != 0 && (reinterpret_cast<std::uintptr_t>(p) & 15) != 0) {
            *p++ = v;
            --n;
        }
        const __m128d x = _mm_set1_pd(v);
        for (; n >= 2; n -= 2, p += 2) _mm_stream_pd(p, x);
    }
#else
    (void)stream;
#endif
    std::fill(p, p + n, v);
}

void streamFence() noexcept {
#if defined(__AVX__) || defined(__SSE2__)
    _mm_sfence();
#endif
}

// The runs' rows [first, end), counted through the runs in order.
void fillRows(const FillRun* runs, std::size_t runCount, std::uint64_t first, std::uint64_t end,
              bool stream) noexcept {
    std::uint64_t base = 0;
    for (std::size_t i = 0; i < runCount && first < end; ++i) {
        const FillRun& r = runs[i];
        const std::uint64_t runEnd = base + r.rows;
        for (; first < end && first < runEnd; ++first) {
            double* row = r.first + (first - base) * r.stride;
            if (r.touch)
                touchRow(row, r.cols);
            else
                fillRow(row, r.cols, r.value, stream);
        }
        base = runEnd;
    }
    if (stream) streamFence();
}

void fill(const FillRun* runs, std::size_t runCount, const WorkerGroup& workers) noexcept {
    std::uint64_t rows = 0, values = 0;
    for (std::size_t i = 0; i < runCount; ++i) {
        rows += runs[i].rows;
        values += runs[i].rows * runs[i].cols;
    }
    if (values == 0) return;
    const bool large = values * sizeof(double) >= kLargeFillBytes;
    const std::uint64_t n =
        large && rows <= UINT32_MAX
            ? std::min<std::uint64_t>(std::max<std::uint32_t>(workers.workerCount, 1), rows)
            : 1;
    if (n <= 1) {
        fillRows(runs, runCount, 0, rows, large);
        return;
    }
    (void)parallelForEven(WorkerGroup{workers.pool, static_cast<std::uint32_t>(n)},
                          static_cast<std::uint32_t>(rows),
                          [&](std::uint32_t, std::uint32_t a, std::uint32_t b) noexcept {
                              fillRows(runs, runCount, a, b, true);
                          });
}

// The run that sets the whole of map i to its initial value (or, `touch`,
// faults its fresh pages in), row by row of its last extent (the rows are
// what the workers share).
void addWholeMap(const DiagMapSet& set, std::size_t i, FillRun* runs, std::size_t& count,
                 bool touch = false) noexcept {
    const DiagMapPlan& p = set.plans[i];
    const NdArray& a = set.views[i].array;
    const std::uint64_t cols = p.ndim >= 2 ? p.extents[p.ndim - 1] : p.count;
    if (cols == 0) return;
    runs[count++] = FillRun{a.as<double>(), cols, p.count / cols, cols, p.initial, touch};
}

// The runs that set the cells of the box `w` in per-sample map i (a plane
// of [S H][S W], or three) to its initial value.
void addBox(const DiagMapSet& set, std::size_t i, const DiagMapWrites& w, FillRun* runs,
            std::size_t& count) noexcept {
    const DiagMapPlan& p = set.plans[i];
    const NdArray& a = set.views[i].array;
    const std::uint32_t d = a.ndim;
    const std::uint64_t height = a.shape[d - 2], width = a.shape[d - 1];
    const std::uint64_t x0 = std::min(w.x0, width), x1 = std::min(w.x1, width);
    const std::uint64_t y0 = std::min(w.y0, height), y1 = std::min(w.y1, height);
    if (x0 >= x1 || y0 >= y1) return;
    const std::uint64_t planes = d == 3 ? a.shape[0] : 1;
    const std::uint64_t rowStride = a.strides[d - 2];
    const std::uint64_t planeStride = d == 3 ? a.strides[0] : 0;
    for (std::uint64_t c = 0; c < planes; ++c)
        runs[count++] = FillRun{a.as<double>() + c * planeStride + y0 * rowStride + x0, rowStride,
                                y1 - y0, x1 - x0, p.initial};
}

bool perSample(std::size_t i) noexcept {
    const DiagMapShape s = diagMapShape(static_cast<DiagMapIndex>(i));
    return s == DiagMapShape::Subpixel || s == DiagMapShape::Normals;
}

// Lays the present maps of `plans` out in a new zeroed block. Null when it
// cannot be had.
std::unique_ptr<DiagMapSet> makeSet(const DiagMapPlans& plans, std::uint32_t present,
                                    const DiagMapGeometry& g) noexcept {
    std::uint64_t offsets[kDiagMapCount] = {};
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < kDiagMapCount; ++i) {
        if (!plans[i].present) continue;
        offsets[i] = bytes;
        // Each map is below 2^29 values: no overflow in 64 bits.
        bytes += (plans[i].count * sizeof(double) + kMapAlign - 1) / kMapAlign * kMapAlign;
    }
    if (bytes > SIZE_MAX) return nullptr;
    std::unique_ptr<DiagMapSet> set(new (std::nothrow) DiagMapSet);
    if (!set) return nullptr;
    set->bytes = static_cast<std::size_t>(std::max<std::uint64_t>(bytes, 1));
    set->block = allocZeroedLargeBlock(set->bytes);
    if (set->block == nullptr) {
        set->bytes = 0;
        return nullptr;
    }
    set->plans = plans;
    set->geometry = g;
    set->present = present;
    auto* base = static_cast<unsigned char*>(set->block);
    for (std::size_t i = 0; i < kDiagMapCount; ++i) {
        const DiagMapPlan& p = plans[i];
        if (!p.present) continue;
        void* at = base + offsets[i];
        NdArray a;
        switch (p.ndim) {
            case 1:
                a = makeContiguousView(at, {p.extents[0]});
                break;
            case 2:
                a = makeContiguousView(at, {p.extents[0], p.extents[1]});
                break;
            default:
                a = makeContiguousView(at, {p.extents[0], p.extents[1], p.extents[2]});
                break;
        }
        set->views[i] = DiagMapView{a, true};
    }
    return set;
}

}  // namespace

DiagMapStore::DiagMapStore() noexcept = default;
DiagMapStore::~DiagMapStore() = default;

ErrorCode DiagMapStore::acquire(FrameStats& stats, const DiagFlags& flags,
                                const DiagMapGeometry& geometry,
                                const WorkerGroup& workers) noexcept {
    DiagMapPlans plans{};
    PEXAL_TRY(planDiagMaps(flags, geometry, plans));
    releaseDiagMaps(stats);
    std::uint32_t present = 0;
    for (std::size_t i = 0; i < kDiagMapCount; ++i)
        if (plans[i].present) present |= 1u << i;

    DiagMapSet* set = nullptr;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& s : sets_) {
            if (!s->inUse && s->sameShapes(present, geometry)) {
                set = s.get();
                break;
            }
        }
        if (set == nullptr) {
            // The sets nobody holds have other shapes: they go before the new
            // one is made, so that a group holds one set at a time.
            std::erase_if(sets_, [](const std::unique_ptr<DiagMapSet>& s) { return !s->inUse; });
            try {
                sets_.reserve(sets_.size() + 1);
            } catch (...) {
                return ErrorCode::OutOfMemory;
            }
            std::unique_ptr<DiagMapSet> made = makeSet(plans, present, geometry);
            if (!made) return ErrorCode::OutOfMemory;
            made->store = this;
            set = made.get();
            sets_.push_back(std::move(made));
            fresh = true;
        }
        set->inUse = true;
    }

    // Fresh pages read 0: the maps that start elsewhere are written. With
    // several workers the others are touched, so that the workers take
    // their page faults together now instead of the one raster worker
    // later; with one worker that would only move the faults, and a map
    // that no job writes (the solver maps of a triangle mesh) would take
    // them for nothing. A set handed on is reset where its last job wrote:
    // the maps it wrote, in the per-sample maps the box of the writes; every
    // present map in full when that job may have written anywhere.
    const bool touchZeros = workers.workerCount > 1;
    FillRun runs[kMaxRuns];
    std::size_t runCount = 0;
    const DiagMapWrites& w = set->written;
    for (std::size_t i = 0; i < kDiagMapCount; ++i) {
        if (!plans[i].present) continue;
        if (fresh) {
            if (plans[i].initial != 0.0 || touchZeros)
                addWholeMap(*set, i, runs, runCount, plans[i].initial == 0.0);
        } else if (!w.complete) {
            addWholeMap(*set, i, runs, runCount);
        } else if ((w.maps >> i) & 1u) {
            if (perSample(i))
                addBox(*set, i, w, runs, runCount);
            else
                addWholeMap(*set, i, runs, runCount);
        }
    }
    fill(runs, runCount, workers);

    set->written = DiagMapWrites{};
    stats.diagMaps = set->views;
    stats.mapSet = set;
    stats.mapWrites = DiagMapWrites{};
    return ErrorCode::Ok;
}

void DiagMapStore::giveBack(DiagMapSet& set, const DiagMapWrites& written) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    set.written = written;
    set.inUse = false;
}

void DiagMapStore::releaseUnused() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(sets_, [](const std::unique_ptr<DiagMapSet>& s) { return !s->inUse; });
}

std::size_t DiagMapStore::bytesHeld() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t bytes = 0;
    for (const auto& s : sets_) bytes += s->bytes;
    return bytes;
}

void giveBackDiagMapSet(DiagMapSet& set, const DiagMapWrites& written) noexcept {
    set.store->giveBack(set, written);
}

}  // namespace pexal
