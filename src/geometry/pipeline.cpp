/*
 * Prepares one mesh for one frame and camera: nodes are deformed and moved into camera or pixel
 * space, elements are culled, and the visible ones get packed arrays of boxes, corner coordinates,
 * hulls, shader inputs and normals. geometryPipeline checks the mesh, allocates the node arrays
 * and hands a context to the MeshPass of the mesh's element kind. The pass runs its steps in a
 * fixed order, since later ones read what earlier ones left in the shared NodeBuffers. Slot k of
 * the packed arrays is the same visible element throughout. New arrays come from the caller's
 * arena, and the first error ends the work.
 */
#include "geometry/pipeline.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/mesh_arrays.h"
#include "geometry/coords.h"
#include "geometry/element_ops.h"
#include "platform/clock.h"

namespace pexal {
namespace {

// The tests differ: n >= kMaxNodes is refused, and 178956970 x 24 = 4294967280 still fits below
// 2^32, while a count equal to kMaxVisible passes, as 214748364 x 20 gives the same 4294967280.
constexpr std::uint32_t kMaxNodes = 178956971;    // nodes x 24 bytes must fit 32 bits
constexpr std::uint32_t kMaxVisible = 214748364;  // visible x 20 bytes must fit 32 bits
constexpr std::uint32_t kMaxRanges = 1u << 30;

// The safe minimum of the mesh arrays that every later read relies on
// (core/mesh_arrays.h); node indices are checked while culling. The UVs are
// the snapshot's corner arrays here, checked where they are read.
ErrorCode checkMeshShapes(const MeshView& mesh) noexcept {
    PEXAL_TRY(checkCoordinateArray(mesh, ArrayRule::Safe));
    PEXAL_TRY(checkConnectivityArray(mesh, ArrayRule::Safe));
    PEXAL_TRY(checkDisplacementArray(mesh, ArrayRule::Safe));
    if (mesh.shaderKind == ShaderKind::Nodal)
        PEXAL_TRY(checkNodalFieldArray(mesh, ArrayRule::Safe));
    return ErrorCode::Ok;
}

// The per-element corner UV array of the snapshot: (elements, 2, npe) with
// contiguous rows.
ErrorCode checkCornerUvs(const NdArray& uvs, std::uint32_t elements, std::uint32_t npe) noexcept {
    // Strides count values, not bytes. strides[0] is left free, so there may be gaps between
    // elements, but one element's 2 x npe values form a single run that the gathering steps copy
    // with one memcpy. Data may be null only when there are no elements.
    if (uvs.ndim != 3 || uvs.shape[0] != elements || uvs.shape[1] != 2 || uvs.shape[2] != npe ||
        uvs.strides[2] != 1 || uvs.strides[1] != npe || (elements > 0 && uvs.data == nullptr))
        return ErrorCode::InvalidUvDimensions;
    return ErrorCode::Ok;
}

// Minimum and maximum texel of a texture, NaN texels ignored; the extremes
// start at +inf and -inf.
template <class T>
void texelMinMax(const WorkerGroup& workers, const NdArray& tex, double& lo, double& hi) {
    // Planes and texel rows are flattened into one index, so that the work also splits inside a
    // plane. With a plane height of 100, row 205 is plane 2, y 5.
    const std::uint32_t rows = tex.shape[0] * tex.shape[1];
    const std::uint32_t n = std::max<std::uint32_t>(workers.workerCount, 1);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // One slot per range; min and max are exact, so the ranges combine to
    // the same result as one pass in storage order.
    double slotLo[64], slotHi[64];
    // The group below gets the capped count, so the range number r stays inside the 64 slots.
    const std::uint32_t slots = std::min<std::uint32_t>(n, 64);
    // Filled before the pass, so that a slot whose range gets no rows does not affect the result.
    for (std::uint32_t i = 0; i < slots; ++i) {
        slotLo[i] = inf;
        slotHi[i] = -inf;
    }
    const WorkerGroup g{workers.pool, slots};
    const T* data = tex.as<const T>();
    (void)parallelForEven(g, rows, [&](std::uint32_t r, std::uint32_t first, std::uint32_t end) {
        double l = inf, h = -inf;
        for (std::uint32_t row = first; row < end; ++row) {
            const std::uint32_t c = row / tex.shape[1];
            const std::uint32_t y = row - c * tex.shape[1];
            const T* p = data + std::size_t{c} * tex.strides[0] + std::size_t{y} * tex.strides[1];
            for (std::uint32_t x = 0; x < tex.shape[2]; ++x) {
                const double t = static_cast<double>(p[std::size_t{x} * tex.strides[2]]);
                // A NaN fails both comparisons and leaves l and h alone.
                if (t < l) l = t;
                if (t > h) h = t;
            }
        }
        slotLo[r] = l;
        slotHi[r] = h;
    });
    lo = inf;
    hi = -inf;
    for (std::uint32_t i = 0; i < slots; ++i) {
        if (slotLo[i] < lo) lo = slotLo[i];
        if (slotHi[i] > hi) hi = slotHi[i];
    }
}

// The geometry steps for one element kind; N and kTri3 are constants, so the choice between
// triangle and general code is made at compile time. The pass keeps references into the context:
// nb_ is ctx.nodeBuffers itself, which is how computeNormals, given only the context, sees what
// the steps wrote. An object serves one run, as the projected and UV members carry state between
// steps.
template <ElementKind K>
class MeshPass {
  public:
    static constexpr bool kTri3 = isTri3Kind(K);
    static constexpr std::uint32_t N = nodesPerElement(K);

    MeshPass(GeometryPassContext& ctx, GeometryTimings& timings)
        : ctx_(ctx),
          timings_(timings),
          mesh_(*ctx.mesh),
          cam_(*ctx.camera),
          workers_(*ctx.workers),
          nb_(ctx.nodeBuffers),
          arena_(*ctx.arena),
          cull_(makeCullCamera(cam_, ctx.haloPx)) {}

    ErrorCode run(MeshGeometry& out) {
        out.preparedMesh.elementKind = K;
        PEXAL_TRY(coordOps());
        PEXAL_TRY(cullOps(out.preparedMesh));
        PEXAL_TRY(prepHullsShaders(out.preparedMesh));
        remapInds();
        // Copied only now, because the steps replace these members of nb_ as they go; on an error
        // out is left partly filled.
        out.bounds = Slice<const ElementBounds>{nb_.bounds.data, nb_.bounds.count};
        out.visibleCount = nb_.visibleCount;
        out.totalElements = ctx_.elementCount;
        out.meshAux = nb_.hull;
        out.nodeBuffers = nb_;
        return ErrorCode::Ok;
    }

  private:
    ErrorCode coordOps() {
        const std::uint64_t t0 = monotonicNs();
        if (ctx_.nodeCount > 0) {
            double* cur = nb_.currentCoords.data;
            double* def = nb_.deformedPresent ? nb_.deformedCoords.data : nullptr;
            PEXAL_TRY(parallelForEven(
                workers_, ctx_.nodeCount,
                [&](std::uint32_t, std::uint32_t first, std::uint32_t end) {
                    // Block by block, so that each step finds the rows the one
                    // before it wrote still in the first-level cache.
                    constexpr std::uint32_t kBlock = 256;
                    for (std::uint32_t a = first; a < end;) {
                        const std::uint32_t b = std::min(end, a + kBlock);
                        deformCoords(cur, mesh_, ctx_.frame, a, b);
                        // cur is overwritten in place, so the deformed world coordinates must be
                        // copied out between the deformation and the transform below.
                        if (def)
                            std::memcpy(def + std::size_t{a} * 3, cur + std::size_t{a} * 3,
                                        std::size_t{b - a} * 3 * sizeof(double));
                        // Tri3 nodes are projected to pixels once here; the other kinds stop in
                        // scaled camera space and their corners are projected in hullStep.
                        if constexpr (kTri3)
                            projectTri3ToPixels(cam_, cur, a, b);
                        else
                            worldToCameraScaled(cam_, cur, a, b);
                        a = b;
                    }
                }));
        }
        // Added rather than set, so one timings record can sum several meshes.
        timings_.coordOpsNs += monotonicNs() - t0;
        return ErrorCode::Ok;
    }

    CullResult test(std::uint32_t e) const noexcept {
        const double* coords = nb_.currentCoords.data;
        if constexpr (kTri3)
            return cullTestTri3(cull_, coords, mesh_.connectivity.data, e);
        else
            return cullTestElement<K>(cull_, coords, mesh_.connectivity.data, e, ctx_.hullMode);
    }

    // The test of element e with its box written to out when visible (out
    // is left alone when culled). Inlined into the count loop.
    [[gnu::always_inline]] bool testInto(std::uint32_t e, ElementBounds& out) const noexcept {
        if constexpr (kTri3) {
            return cullTri3(cull_, nb_.currentCoords.data, mesh_.connectivity.data, e, out);
        } else {
            const CullResult r = test(e);
            if (r.visible) out = r.bounds;
            return r.visible != 0;
        }
    }

    // Has to pass before an element's corners are looked up: the cull tests are not given the node
    // count, and gatherCorners indexes the node array with these values unchecked.
    bool indicesInRange(std::uint32_t e) const noexcept {
        const std::uint32_t* row = mesh_.connectivity.data + std::size_t{e} * N;
        bool ok = true;
        for (std::uint32_t k = 0; k < N; ++k) ok &= row[k] < ctx_.nodeCount;
        return ok;
    }

    // The node triples of element e in source (nodes x 3) as rows x, y, z of
    // N values each.
    void gatherCorners(const double* source, std::uint32_t e, double* o) const noexcept {
        const std::uint32_t* row = mesh_.connectivity.data + std::size_t{e} * N;
        for (std::uint32_t j = 0; j < N; ++j) {
            const double* x = source + std::size_t{row[j]} * 3;
            o[j] = x[0];
            o[N + j] = x[1];
            o[2 * N + j] = x[2];
        }
    }

    // Works in two passes over the same split of the elements. The first counts the visible
    // elements of each range; the prefix sum of the counts then gives each range its first slot;
    // the second writes the visible elements there. The slots so keep mesh order whatever the
    // number of workers, and no range writes another's slots.
    ErrorCode cullOps(PreparedMesh& pm) {
        const std::uint64_t t0 = monotonicNs();
        const std::uint32_t ranges = ctx_.cullRangeCount;
        const std::uint32_t elements = ctx_.elementCount;
        if (ranges >= kMaxRanges) return ErrorCode::OutOfMemory;
        auto* counts = arena_.allocZeroed<std::uint32_t>(ranges);
        auto* offsets = arena_.allocZeroed<std::uint32_t>(ranges);
        auto* badIndex = arena_.allocZeroed<std::uint8_t>(ranges);
        if (!counts || !offsets || !badIndex) return ErrorCode::OutOfMemory;
        nb_.rangeCounts = {counts, ranges};
        nb_.rangeOffsets = {offsets, ranges};
        // Both passes use this group, because range r has to cover the same elements each time for
        // counts[r] and offsets[r] to fit.
        const WorkerGroup group{workers_.pool, ranges};

        // The count pass keeps each element's result, so that the compaction
        // copies instead of testing again; without room for it, the compaction
        // runs the same test a second time. For meshes up to the context's
        // stagedBytesLimit of corner coordinates it also writes each visible element's corners
        // and its index at the element's own row: when every element is
        // visible (the common case) these rows are already the compacted
        // arrays and the compaction pass is skipped.
        ElementBounds* results = nullptr;
        if (elements <= kMaxVisible) results = arena_.allocArray<ElementBounds>(elements);
        NdArray staged;
        std::uint32_t* stagedIndex = nullptr;
        if (results && elements > 0 &&
            std::uint64_t{elements} * 3 * N * sizeof(double) <= ctx_.stagedBytesLimit) {
            Result<NdArray> rows = allocNdArray(arena_, {elements, 3, N});
            stagedIndex = arena_.allocArray<std::uint32_t>(elements);
            // Rows and index are used together or not at all; running out of room here only costs
            // the shortcut.
            if (rows && stagedIndex)
                staged = rows.value;
            else
                stagedIndex = nullptr;
        }
        double* stagedRows = staged.data ? staged.as<double>() : nullptr;
        // Marks a culled entry in the element field. No real index can equal it, since results
        // exist only for up to kMaxVisible elements.
        constexpr std::uint32_t kCulled = 0xFFFFFFFFu;
        auto countRange = [&](std::uint32_t r, std::uint32_t first, std::uint32_t end) {
            std::uint32_t n = 0;
            std::uint8_t bad = 0;
            std::uint32_t e = first;
            if constexpr (kTri3) {
                // Without a lens, triangles go four at a time while their node
                // indices are in range; the rest, and any group with a bad
                // index, take the one-element loop below.
                if (cull_.identityLens && results && stagedRows) {
                    const double* coords = nb_.currentCoords.data;
                    const std::uint32_t* conn = mesh_.connectivity.data;
                    // Written as a difference, so that e + 4 cannot wrap; the last one to three
                    // elements fall to the loop below.
                    for (; end - e >= 4; e += 4) {
                        // All four tested, without a branch between them.
                        const unsigned inRange =
                            unsigned{indicesInRange(e)} & unsigned{indicesInRange(e + 1)} &
                            unsigned{indicesInRange(e + 2)} & unsigned{indicesInRange(e + 3)};
                        // A bad index ends the fast path for the rest of the range; the loop below
                        // starts at this group and records it.
                        if (inRange == 0) break;
                        Tri3Lanes nodes;
                        const unsigned visible =
                            cullTri3x4(cull_, coords, conn, e, nodes, results + e);
                        n += static_cast<std::uint32_t>(std::popcount(visible));
                        for (std::uint32_t l = 0; l < 4; ++l) {
                            stagedIndex[e + l] = e + l;
                            if (((visible >> l) & 1) == 0) {
                                results[e + l] = ElementBounds{kCulled, 0, 0, 0, 0};
                                continue;
                            }
                            // Same layout as gatherCorners for N = 3: three x, three y, then three
                            // depths, taken from lane l of the loaded nodes so that the node array
                            // is not read again.
                            double* o = stagedRows + std::size_t{e + l} * 9;
                            for (std::uint32_t k = 0; k < 3; ++k) {
                                o[k] = nodes.x[k][l];
                                o[3 + k] = nodes.y[k][l];
                                o[6 + k] = nodes.d[k][l];
                            }
                        }
                    }
                }
            }
            for (; e < end; ++e) {
                // Nothing is written for this element, and the flag makes cullOps return before
                // results or staged rows are read.
                if (!indicesInRange(e)) {
                    bad = 1;
                    continue;
                }
                bool visible;
                if (results) {
                    visible = testInto(e, results[e]);
                    if (!visible) results[e] = ElementBounds{kCulled, 0, 0, 0, 0};
                } else {
                    visible = test(e).visible != 0;
                }
                n += visible;
                if (stagedRows) {
                    stagedIndex[e] = e;
                    if (visible)
                        gatherCorners(nb_.currentCoords.data, e,
                                      stagedRows + std::size_t{e} * 3 * N);
                }
            }
            counts[r] = n;
            badIndex[r] = bad;
        };
        if (elements > 0) PEXAL_TRY(parallelForEven(group, elements, countRange));

        // Counts 3, 0, 5 give offsets 0, 3, 3 and a total of 8. The sum is 64 bits wide, and since
        // it cannot exceed the element count, the cast to a 32-bit offset keeps its value.
        std::uint64_t total = 0;
        for (std::uint32_t r = 0; r < ranges; ++r) {
            if (badIndex[r]) return ErrorCode::InvalidConnectivityIndex;
            offsets[r] = static_cast<std::uint32_t>(total);
            total += counts[r];
        }
        if (total > kMaxVisible) return ErrorCode::OutOfMemory;
        const auto v = static_cast<std::uint32_t>(total);
        nb_.visibleCount = v;
        // The corner UVs of a texture shader are taken here too when its UV
        // array has the right shape (the shader step checks it again, in its
        // own order, and then uses these rows).
        const NdArray& uvSourceArray = mesh_.textureShader.uvs;
        // A wrong UV shape is not reported here, only left for textureShader to report after its
        // texture checks.
        const bool takeUvs = isTextureShader(mesh_.shaderKind) &&
                             checkCornerUvs(uvSourceArray, elements, N) == ErrorCode::Ok;

        if (stagedRows && v == elements) {
            // Every element is visible: slot k is element k, each box already
            // carries its own index, and the snapshot's corner UV array (one
            // row per element, in element order) is the gathered UV array.
            nb_.visibleElements = {stagedIndex, v};
            nb_.bounds = {results, v};
            pm.projectedCoords = staged;
            // This shares the snapshot's memory instead of copying it, so the snapshot must
            // outlive the prepared mesh.
            if (takeUvs) gatheredUvs_ = uvSourceArray;
            timings_.cullOpsNs += monotonicNs() - t0;
            return ErrorCode::Ok;
        }

        auto* visible = arena_.allocArray<std::uint32_t>(v);
        auto* bounds = arena_.allocArray<ElementBounds>(v);
        if (!visible || !bounds) return ErrorCode::OutOfMemory;
        nb_.visibleElements = {visible, v};
        nb_.bounds = {bounds, v};
        Result<NdArray> projected = allocNdArray(arena_, {v, 3, N});
        if (!projected) return projected.code;
        pm.projectedCoords = projected.value;
        double* proj = projected.value.as<double>();
        const double* uvSource = nullptr;
        double* uvRows = nullptr;
        std::size_t uvStride = 0;
        if (takeUvs) {
            Result<NdArray> uvs = allocNdArray(arena_, {v, 2, N});
            // Failing to allocate leaves gatheredUvs_ empty, and textureShader then does its own
            // gathering pass.
            if (uvs) {
                gatheredUvs_ = uvs.value;
                uvRows = uvs.value.as<double>();
                uvSource = uvSourceArray.as<const double>();
                uvStride = uvSourceArray.strides[0];
            }
        }

        // Range r writes exactly the slots [offsets[r], offsets[r] + counts[r]):
        // each visible element's box (renumbered to its slot), its mesh index,
        // its corner coordinates (x, y, depth rows) and corner UVs.
        auto compactRange = [&](std::uint32_t r, std::uint32_t first, std::uint32_t end) {
            std::uint32_t p = offsets[r];
            const std::uint32_t limit = p + counts[r];
            // Stopping at limit ends the scan after the range's last visible element; with offset
            // 3 and count 5 it fills slots 3 to 7.
            for (std::uint32_t e = first; e < end && p < limit; ++e) {
                if (results) {
                    if (results[e].element == kCulled) continue;
                    bounds[p] = results[e];
                } else {
                    // The node coordinates have not changed since the count pass, so the repeated
                    // test gives the same answer and the number of slots fits.
                    const CullResult res = test(e);
                    if (!res.visible) continue;
                    bounds[p] = res.bounds;
                }
                // Box and list point opposite ways: if mesh element 7 is the third visible one,
                // its box says 2 and visible[2] is 7.
                bounds[p].element = p;
                visible[p] = e;
                double* o = proj + std::size_t{p} * 3 * N;
                if (stagedRows)
                    std::memcpy(o, stagedRows + std::size_t{e} * 3 * N, 3 * N * sizeof(double));
                else
                    gatherCorners(nb_.currentCoords.data, e, o);
                if (uvRows)
                    std::memcpy(uvRows + std::size_t{p} * 2 * N,
                                uvSource + std::size_t{e} * uvStride, 2 * N * sizeof(double));
                ++p;
            }
        };
        if (elements > 0) PEXAL_TRY(parallelForEven(group, elements, compactRange));
        timings_.cullOpsNs += monotonicNs() - t0;
        return ErrorCode::Ok;
    }

    // out[k][c][j] = source[connectivity[visible[k]][j]][c].
    ErrorCode gatherCoords(const double* source, const NdArray& out) {
        const std::uint32_t* visible = nb_.visibleElements.data;
        double* dst = out.as<double>();
        return parallelForEven(
            workers_, nb_.visibleCount, [&](std::uint32_t, std::uint32_t a, std::uint32_t b) {
                for (std::uint32_t k = a; k < b; ++k)
                    gatherCorners(source, visible[k], dst + std::size_t{k} * 3 * N);
            });
    }

    // Whole (2, N) rows of the snapshot's corner UV array, in visible order.
    ErrorCode gatherCornerRows(const NdArray& source, const NdArray& out) {
        const std::uint32_t* visible = nb_.visibleElements.data;
        const double* src = source.as<const double>();
        double* dst = out.as<double>();
        return parallelForEven(
            workers_, nb_.visibleCount, [&](std::uint32_t, std::uint32_t a, std::uint32_t b) {
                for (std::uint32_t k = a; k < b; ++k)
                    std::memcpy(dst + std::size_t{k} * 2 * N,
                                src + std::size_t{visible[k]} * source.strides[0],
                                2 * N * sizeof(double));
            });
    }

    // Fills the hull points of each visible element as (visible, 2, H), x row then y row.
    // Triangles and the NodeTest mode have no hull and leave an empty MeshAux. projected_ must be
    // set before the call.
    ErrorCode hullStep() {
        if constexpr (kTri3) {
            nb_.hull = MeshAux{};
            return ErrorCode::Ok;
        } else {
            constexpr std::uint32_t H = ElementShape<K>::kHullPoints;
            if (ctx_.hullMode == HullMode::NodeTest) {
                nb_.hull = MeshAux{};
                return ErrorCode::Ok;
            }
            const std::uint32_t v = nb_.visibleCount;
            Result<NdArray> values = allocNdArray(arena_, {v, 2, H});
            if (!values) return values.code;
            nb_.hull.values = values.value;
            nb_.hull.present = 1;
            const double* src = projected_;
            double* dst = values.value.as<double>();
            const bool repair = ctx_.hullMode == HullMode::HullRefined;
            return parallelForEven(
                workers_, v, [&](std::uint32_t, std::uint32_t a, std::uint32_t b) {
                    for (std::uint32_t k = a; k < b; ++k) {
                        const double* x = src + std::size_t{k} * 3 * N;
                        double px[N], py[N];
                        // For these kinds the packed corners are still in camera space; they are
                        // projected with the same CullCamera that the cull test was given.
                        geom::projectPlanes<N>(cull_, x, x + N, x + 2 * N, px, py);
                        double* o = dst + std::size_t{k} * 2 * H;
                        if constexpr (kHullIsCorners<K>) {
                            for (std::uint32_t p = 0; p < H; ++p) {
                                o[p] = px[p];
                                o[H + p] = py[p];
                            }
                        } else {
                            geom::buildHull<K>(px, py, repair, o, o + H);
                        }
                    }
                });
        }
    }

    // Gathers the field at the corners of the visible elements, turning (frame, node, channel)
    // into (slot, channel, corner), and derives the scale and offset.
    ErrorCode fieldShader(FieldShader& s) {
        const FieldShaderView& view = mesh_.fieldShader;
        const NdArray& field = view.field;
        const std::uint32_t c = field.shape[2];
        const std::uint32_t v = nb_.visibleCount;
        Result<NdArray> values = allocNdArray(arena_, {v, c, N});
        if (!values) return values.code;
        s.elementField = values.value;
        // Later frames reuse the field's last one: with 10 stored frames, frame 12 reads frame 9,
        // and a single stored frame serves the whole run.
        const std::uint32_t f = std::min(ctx_.frame, field.shape[0] - 1);
        const double* base = field.as<const double>() + std::size_t{f} * field.strides[0];
        const std::uint32_t* visible = nb_.visibleElements.data;
        const std::uint32_t* conn = mesh_.connectivity.data;
        double* dst = values.value.as<double>();
        if (c > 0) {
            PEXAL_TRY(
                parallelForEven(workers_, v, [&](std::uint32_t, std::uint32_t a, std::uint32_t b) {
                    for (std::uint32_t k = a; k < b; ++k) {
                        const std::uint32_t* row = conn + std::size_t{visible[k]} * N;
                        double* o = dst + std::size_t{k} * c * N;
                        for (std::uint32_t j = 0; j < N; ++j) {
                            const double* p = base + std::size_t{row[j]} * field.strides[1];
                            for (std::uint32_t ch = 0; ch < c; ++ch)
                                o[std::size_t{ch} * N + j] = p[std::size_t{ch} * field.strides[2]];
                        }
                    }
                }));
        }
        const ShaderCommon& common = mesh_.common;
        s.rangeMin = common.rangeMin;
        s.rangeMax = common.rangeMax;
        s.scaleStrategy = common.scaleStrategy;
        // Without a valid range the raw values pass unchanged: scale 1, offset 0.
        if (ctx_.fieldRange.valid) {
            const ValueScaling vs =
                valueScaling(common.scaleStrategy, ctx_.fieldRange.minimum, ctx_.fieldRange.range,
                             common.rangeMin, common.rangeMax, common.bitDepth);
            s.valueScale = vs.scale;
            s.valueOffset = vs.offset;
        } else {
            s.valueScale = 1.0;
            s.valueOffset = 0.0;
        }
        s.bitDepth = common.bitDepth;
        s.scaleOver = view.scaleOver & 1;
        s.normalType = common.normalType;
        return ErrorCode::Ok;
    }

    // Checks the texture, finds the value range for the scaling, then supplies the corner UVs. The
    // order decides the error: a bad texture is reported before bad UVs.
    ErrorCode textureShader(PreparedTextureShader& s) {
        const TextureShaderView& view = mesh_.textureShader;
        const ShaderCommon& common = mesh_.common;
        const ShaderKindFacts kind = shaderKindFacts(mesh_.shaderKind);
        s.sampling.texture.texels = view.texture;
        s.sampling.texture.height = view.texHeight;
        s.sampling.texture.width = view.texWidth;
        const std::uint32_t channels = kind.planes;
        if (view.texture.ndim != 3 || view.texture.shape[0] != channels ||
            view.texture.shape[1] != view.texHeight || view.texture.shape[2] != view.texWidth ||
            view.texture.strides[2] != 1)
            return ErrorCode::InvalidTexShape;
        PEXAL_TRY(checkTextureView(s.sampling.texture, channels));

        // These defaults stand for strategies that take no range from the texture or the bounds;
        // with r = 1 the division in valueScaling has no effect.
        double m = 0.0, r = 1.0;
        const ScaleStrategy strategy = common.scaleStrategy;
        if (strategy == ScaleStrategy::OwnMinMax || strategy == ScaleStrategy::RangeIntoBounds) {
            double lo, hi;
            if (kind.texel == TexelType::U8)
                texelMinMax<std::uint8_t>(workers_, view.texture, lo, hi);
            else if (kind.texel == TexelType::U16)
                texelMinMax<std::uint16_t>(workers_, view.texture, lo, hi);
            else
                texelMinMax<double>(workers_, view.texture, lo, hi);
            m = lo;
            r = hi - lo;
            // A texture of one value would divide by zero. With every texel 50, r = 1 and
            // OwnMinMax gives scale 1 and offset -50, so the texels map to 0, before any bit-depth
            // factor.
            if (std::fabs(hi - lo) < 1e-9) r = 1.0;
        } else if (strategy == ScaleStrategy::GivenBounds) {
            m = common.rangeMin;
            r = common.rangeMin < common.rangeMax ? common.rangeMax - common.rangeMin : 1.0;
        }
        const ValueScaling vs = valueScaling(common.scaleStrategy, m, r, common.rangeMin,
                                             common.rangeMax, common.bitDepth);
        s.sampling.valueScale = vs.scale;
        s.sampling.valueOffset = vs.offset;

        PEXAL_TRY(checkCornerUvs(view.uvs, ctx_.elementCount, N));
        // Empty when its allocation failed in the cull step; the rows are then gathered in a pass
        // of their own.
        if (gatheredUvs_.data != nullptr) {
            s.uvs = gatheredUvs_;  // gathered with the visible elements
        } else {
            Result<NdArray> uvs = allocNdArray(arena_, {nb_.visibleCount, 2, N});
            if (!uvs) return uvs.code;
            s.uvs = uvs.value;
            PEXAL_TRY(gatherCornerRows(view.uvs, s.uvs));
        }

        s.rangeMin = common.rangeMin;
        s.rangeMax = common.rangeMax;
        s.scaleStrategy = common.scaleStrategy;
        s.sampling.texSample = view.texSample;
        s.sampling.texSampleMode = view.texSampleMode;
        s.bitDepth = common.bitDepth;
        s.normalType = common.normalType;
        return ErrorCode::Ok;
    }

    // The function's result is scaled as if it ran from 0 to 1. With bounds 10 and 30 and a
    // range-mapping strategy this gives scale 20 and offset 10, before any bit-depth factor. Then
    // only the coordinate array that the mode needs is gathered.
    ErrorCode funcShader(FuncShader& s) {
        const FuncShaderView& view = mesh_.funcShader;
        const ShaderCommon& common = mesh_.common;
        s.params = view.params;
        const ValueScaling vs = valueScaling(common.scaleStrategy, 0.0, 1.0, common.rangeMin,
                                             common.rangeMax, common.bitDepth);
        s.outputScale = vs.scale;
        s.outputOffset = vs.offset;
        const std::uint32_t v = nb_.visibleCount;
        const FuncCoordMode mode = view.coordMode;
        switch (mode) {
            case FuncCoordMode::Uv: {
                if (!view.hasUvs) return ErrorCode::MissingUVsForFuncShader;
                PEXAL_TRY(checkCornerUvs(view.uvs, ctx_.elementCount, N));
                Result<NdArray> a = allocNdArray(arena_, {v, 2, N});
                if (!a) return a.code;
                s.uvCoords = OptionalNdArray{a.value, 1};
                PEXAL_TRY(gatherCornerRows(view.uvs, a.value));
                break;
            }
            case FuncCoordMode::ElementLocal:
                break;
            case FuncCoordMode::World: {
                Result<NdArray> a = allocNdArray(arena_, {v, 3, N});
                if (!a) return a.code;
                s.worldCoords = OptionalNdArray{a.value, 1};
                // These are the mesh's own node coordinates, before any displacement;
                // nb_.currentCoords no longer holds world positions by now.
                PEXAL_TRY(gatherCoords(mesh_.coords.data, a.value));
                break;
            }
            case FuncCoordMode::WorldDeformed: {
                // allocNodeTriples sets this for a function shader in this mode, and coordOps
                // fills the array.
                if (!nb_.deformedPresent) return ErrorCode::MissingWorldDeformedCoords;
                Result<NdArray> a = allocNdArray(arena_, {v, 3, N});
                if (!a) return a.code;
                s.deformedWorldCoords = OptionalNdArray{a.value, 1};
                PEXAL_TRY(gatherCoords(nb_.deformedCoords.data, a.value));
                break;
            }
        }
        s.rangeMin = common.rangeMin;
        s.rangeMax = common.rangeMax;
        s.scaleStrategy = common.scaleStrategy;
        s.coordMode = mode;
        s.builtin = view.builtin;
        s.bitDepth = common.bitDepth;
        s.normalType = common.normalType;
        return ErrorCode::Ok;
    }

    // Runs after the cull step, whose packed corners the hulls read and whose visible list the
    // shaders and normals read. The shader kind picks which of the three records is filled, and
    // normals points into that record so that one call below serves them all.
    ErrorCode prepHullsShaders(PreparedMesh& pm) {
        const std::uint64_t t0 = monotonicNs();
        projected_ = pm.projectedCoords.as<const double>();
        PEXAL_TRY(hullStep());
        ElementNormals* normals;
        if (mesh_.shaderKind == ShaderKind::Nodal) {
            PEXAL_TRY(fieldShader(pm.field));
            normals = &pm.field.normals;
        } else if (isTextureShader(mesh_.shaderKind)) {
            PEXAL_TRY(textureShader(pm.texture));
            normals = &pm.texture.normals;
        } else if (isFunctionShader(mesh_.shaderKind)) {
            PEXAL_TRY(funcShader(pm.func));
            normals = &pm.func.normals;
        } else {
            return ErrorCode::Unexpected;
        }
        // The normals come from the node coordinates as coordOps left them, not from the mesh's
        // original ones.
        Result<ElementNormals> n = computeNormals<K>(ctx_, mesh_.common.normalType);
        if (!n) return n.code;
        *normals = n.value;
        pm.shaderKind = mesh_.shaderKind;
        timings_.prepHullsShadersNs += monotonicNs() - t0;
        return ErrorCode::Ok;
    }

    // The boxes are renumbered to their visible index by the compaction, in
    // the same pass that writes them; nothing is left to do here.
    void remapInds() {}

    GeometryPassContext& ctx_;
    GeometryTimings& timings_;
    const MeshView& mesh_;
    const CameraWorkRecord& cam_;
    const WorkerGroup& workers_;
    NodeBuffers& nb_;
    Arena& arena_;
    // One camera for counting, the fallback test and the hulls; different ones could make the two
    // cull passes disagree.
    const CullCamera cull_;
    const double* projected_ = nullptr;
    NdArray gatheredUvs_;  // texture corner UVs gathered by the compaction
};

template <ElementKind K>
ErrorCode runPass(GeometryPassContext& ctx, GeometryTimings& timings, MeshGeometry& out) {
    return MeshPass<K>(ctx, timings).run(out);
}

}  // namespace

// Gives scale and offset so that value * scale + offset is the scaled value. GivenBounds with 20
// to 120 has m = 20, r = 100, hence scale 0.01 and offset -0.2, and 70 becomes 0.5. r is a divisor
// and is not tested here, so it must not be zero.
ValueScaling valueScaling(ScaleStrategy strategy, double m, double r, double rangeMin,
                          double rangeMax, std::uint16_t bitDepth) noexcept {
    ValueScaling s;
    switch (strategy) {
        case ScaleStrategy::AsIs:
            // Returns before the bit-depth step, so AsIs keeps the default scale and offset
            // whatever the bit depth.
            return s;
        case ScaleStrategy::OwnMinMax:
        case ScaleStrategy::GivenBounds:
            s.scale = 1.0 / r;
            s.offset = (-m) / r;
            break;
        // Maps m to rangeMin and m + r to rangeMax. For m = 2, r = 8 and bounds 0 to 100 the scale
        // is 12.5 and the offset -25, so 2 gives 0 and 10 gives 100.
        default:
            s.scale = (rangeMax - rangeMin) / r;
            s.offset = rangeMin - (m * (rangeMax - rangeMin)) / r;
            break;
    }
    // A value of 256 or more switches this on, and the low byte is the number of bits: 264 is 256
    // + 8, factor 255.
    if (bitDepth >= 256) {
        // 2^b - 1 formed in floating point: defined for every byte value.
        const double factor = std::ldexp(1.0, bitDepth & 0xFF) - 1.0;
        s.scale = s.scale * factor;
        s.offset = s.offset * factor;
    }
    return s;
}

// Allocates the node arrays without filling them; coordOps does that. A mesh without nodes gets
// empty views and no error.
Result<NodeBuffers> allocNodeTriples(Arena& arena, const MeshView& mesh) noexcept {
    NodeBuffers nb;
    const std::uint32_t n = mesh.nodeCount();
    if (n >= kMaxNodes) return ErrorCode::OutOfMemory;
    auto makeTriples = [&](MatrixView<double>& view) {
        if (n == 0) return true;
        view.data = arena.allocArray<double>(std::size_t{n} * 3);
        view.rows = n;
        view.cols = 3;
        // Cannot wrap: n is below kMaxNodes, so the product stays under 2^29.
        view.count = n * 3;
        return view.data != nullptr;
    };
    if (!makeTriples(nb.currentCoords)) return ErrorCode::OutOfMemory;
    // The second array is only for function shaders that read deformed world positions, as the
    // first is overwritten with camera or pixel coordinates.
    if (isFunctionShader(mesh.shaderKind) &&
        mesh.funcShader.coordMode == FuncCoordMode::WorldDeformed) {
        if (!makeTriples(nb.deformedCoords)) return ErrorCode::OutOfMemory;
        nb.deformedPresent = 1;
    }
    return nb;
}

// The checks come first because the node and element counts and the later reads rely on the array
// shapes. Arrays already made stay in the arena when an error is returned; nothing is freed here.
Result<MeshGeometry> geometryPipeline(Arena& arena, const WorkerGroup& workers,
                                      const CameraWorkRecord& camera, std::uint16_t haloPx,
                                      HullMode hullMode, const MeshView& mesh, std::uint32_t frame,
                                      const FieldRange& fieldRange, GeometryTimings& timings,
                                      std::uint64_t stagedBytesLimit) {
    if (nodesPerElement(mesh.elementKind) == 0) return ErrorCode::InvalidMeshType;
    PEXAL_TRY(checkMeshShapes(mesh));
    Result<NodeBuffers> nb = allocNodeTriples(arena, mesh);
    if (!nb) return nb.code;

    // At least one worker, since this count becomes the number of cull ranges, and a mesh with
    // elements needs at least one.
    const WorkerGroup group{workers.pool, std::max<std::uint32_t>(workers.workerCount, 1)};
    GeometryPassContext ctx;
    ctx.fieldRange = fieldRange;
    ctx.arena = &arena;
    ctx.camera = &camera;
    ctx.mesh = &mesh;
    ctx.frame = frame;
    ctx.workers = &group;
    ctx.nodeCount = mesh.nodeCount();
    ctx.elementCount = mesh.elementCount();
    ctx.cullRangeCount = ctx.elementCount > 0 ? group.workerCount : 0;
    ctx.nodeBuffers = nb.value;
    ctx.haloPx = haloPx;
    ctx.hullMode = hullMode;
    ctx.stagedBytesLimit = stagedBytesLimit;

    MeshGeometry out;
    // Turns the kind known at run time into a template argument, so the element loops are compiled
    // per kind. Context and group are locals, and the pass is done with them when this returns.
    const ErrorCode code = visitElementKind(
        mesh.elementKind,
        [&](auto kind) { return runPass<decltype(kind)::value>(ctx, timings, out); },
        ErrorCode::InvalidMeshType);
    if (code != ErrorCode::Ok) return code;
    return out;
}

}  // namespace pexal
