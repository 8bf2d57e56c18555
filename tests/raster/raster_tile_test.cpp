// Whole-tile behaviour of the tile rasteriser on hand-built scenes: analytic
// images of flat plates, equivalences between element kinds, the depth rule,
// and the tile-local / global buffer families against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "raster_tile_fixture.h"

namespace pexal {
namespace {

using namespace testing_raster;

// Plate corners on multiples of 1/8 pixel (exact in 16.16 fixed point) and
// away from the pixel centres at S = 1.
constexpr double kX0 = 2.25, kX1 = 21.75, kY0 = 1.625, kY1 = 17.375;

// An affine field is reproduced by linear interpolation, and its mean over a pixel's evenly spread
// sub-pixels is its value at the pixel centre, so one formula serves each S. From x = 2.25 to
// 21.75 it runs from 1.0625 to 5.9375, far from the background of -7, so a pixel wrongly covered
// or missed stands out.
double linearField(double x) {
    return 0.5 + 0.25 * x;
}

// The 24 x 20 image with the default tile size of 8 gives three columns and three rows of tiles,
// the last row only 4 pixels high, so elements are split over tile borders. The shear is applied
// before the field is evaluated at the nodes, which keeps the field a function of image x alone.
// At 0.25 the bottom edge moves by 0.25 * 15.75 = 3.9375 pixels, and the plate then runs past the
// right image border, where the binning clips it.
Scene plateScene(ElementKind kind, std::uint32_t S, double shear = 0.0) {
    Scene s;
    s.cam = makeCamera(24, 20, S);
    s.background = -7.0;
    MeshBuilder b;
    b.kind = kind;
    b.elements = plate(kind, kX0, kX1, kY0, kY1, 4, 3, 10.0, shear);
    b.field = [](std::uint32_t, double x, double) { return linearField(x); };
    s.add(b);
    return s;
}

// Pixel (x, y) is entirely inside / outside the (unsheared) plate.
bool pixelInside(std::uint32_t x, std::uint32_t y) {
    // With these corners it holds for x from 3 to 20 and y from 2 to 16, which is 18 * 15 = 270
    // pixels.
    return x >= kX0 && x + 1 <= kX1 && y >= kY0 && y + 1 <= kY1;
}
// This is not the negation of pixelInside: columns 2 and 21 and rows 1 and 17 are cut by the
// plate's edges, and where they cross the plate both predicates are false.
bool pixelOutside(std::uint32_t x, std::uint32_t y) {
    return x + 1 <= kX0 || x >= kX1 || y + 1 <= kY0 || y >= kY1;
}

// Checks coverage and shading against a formula instead of another render, so an error shared by
// all kinds would still show.
TEST(RasterTile, FlatPlateRendersTheAnalyticFieldForEveryKind) {
    for (ElementKind kind : kAllKinds) {
        for (std::uint32_t S : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << " S=" << S);
            Scene s = plateScene(kind, S);
            const RenderResult r = renderLocal(s);
            ASSERT_EQ(r.code, ErrorCode::Ok);
            int inside = 0;
            for (std::uint32_t y = 0; y < 20; ++y) {
                for (std::uint32_t x = 0; x < 24; ++x) {
                    const double v = r.image.at(0, y, x);
                    // At S = 1 a pixel has one sample, at its centre, so it is either plate or
                    // background and each pixel can be checked: columns 2 to 21 and rows 2 to 16
                    // are covered. At S = 2 a cut pixel averages both and its value depends on
                    // which samples on the edge count, since 2.25 and 21.75 are themselves
                    // sub-pixel centres. Such pixels meet neither condition and are skipped.
                    if (S == 1 ? (x + 0.5 > kX0 && x + 0.5 < kX1 && y + 0.5 > kY0 && y + 0.5 < kY1)
                               : pixelInside(x, y)) {
                        EXPECT_NEAR(v, linearField(x + 0.5), 1e-9) << x << "," << y;
                        ++inside;
                    } else if (S == 1 || pixelOutside(x, y)) {
                        EXPECT_EQ(v, -7.0) << x << "," << y;
                    }
                }
            }
            // Guards against a loop that passes because it compared nothing: 300 pixels are
            // expected at S = 1 and 270 at S = 2.
            EXPECT_GT(inside, 150);
        }
    }
}

TEST(RasterTile, EquivalentKindsRenderTheSameImage) {
    // Every kind of the list against a reference kind: an affine Quad4 and
    // its two Tri3 halves; straight-edged elements of the other kinds and
    // their linear counterparts (Quad4 for the square domain, Tri3 for the
    // triangle); Tri3Opt and Tri3 without lens distortion. Sheared plates
    // make the quadrilaterals true parallelograms.
    std::vector<std::pair<ElementKind, ElementKind>> pairs;
    for (ElementKind kind : kAllKinds) {
        // Tri3 is the end of the chain of references and has nothing to be compared with. Quad4 is
        // checked against Tri3, and the other square kinds against Quad4, so they are tied to Tri3
        // through it.
        if (kind == ElementKind::Tri3) continue;
        const bool square = paramDomainOf(kind) == ParamDomain::Square;
        pairs.push_back(
            {kind, square && kind != ElementKind::Quad4 ? ElementKind::Quad4 : ElementKind::Tri3});
    }
    for (const auto& [kind, ref] : pairs) {
        for (std::uint32_t S : {1u, 2u, 3u, 4u}) {
            for (double shear : {0.0, 0.25}) {
                SCOPED_TRACE(testing::Message() << kindName(kind) << " vs " << kindName(ref)
                                                << " S=" << S << " shear=" << shear);
                Scene a = plateScene(kind, S, shear);
                Scene b = plateScene(ref, S, shear);
                const RenderResult ra = renderLocal(a), rb = renderLocal(b);
                ASSERT_EQ(ra.code, ErrorCode::Ok);
                ASSERT_EQ(rb.code, ErrorCode::Ok);
                // The whole image is compared, cut pixels included, so coverage along the edges
                // has to agree too. At S = 4 a single sub-pixel covered in one image only would
                // change its pixel by at least (1.0625 + 7) / 16, about 0.5, far above the
                // tolerance.
                EXPECT_LE(maxDiff(ra.image, rb.image), 1e-9);
            }
        }
    }
}

// Tri3Opt takes its fixed-point path for ordinary triangles at a power-of-two
// S, its floating-point path otherwise (S = 3 above) and for a triangle too
// large for 64-bit edge values; both cover and shade as Tri3 does.
TEST(RasterTile, Tri3OptFallsBackForTrianglesTooLargeForFixedPoint) {
    for (std::uint32_t S : {1u, 2u, 3u}) {
        Image images[2];
        for (int k = 0; k < 2; ++k) {
            Scene s;
            s.cam = makeCamera(24, 20, S);
            s.background = -7.0;
            MeshBuilder b;
            b.kind = k == 0 ? ElementKind::Tri3Opt : ElementKind::Tri3;
            ElementNodes e;
            // The sides are about 7e7 pixels long, or 4.6e12 units in 16.16 fixed point. A product
            // of two such lengths is near 2e25, while a signed 64-bit integer ends near 9.2e18.
            // The triangle still covers the whole image, so no background pixel is expected.
            e.x = {-3e7, 4e7, -3e7};
            e.y = {-3e7, 1e1, 4e7};
            e.z = {5.0, 5.0, 5.0};
            b.elements = {e};
            // The slope is small enough to keep the node values moderate (2, about 6 and -5), yet
            // a shift by one pixel changes the result by 1e-7, a hundred times the tolerance used
            // below.
            b.field = [](std::uint32_t, double x, double y) { return 2.0 + 1e-7 * x - 1e-7 * y; };
            s.add(b);
            // One entry per tile over the whole tile.
            s.built[0]->bounds[0].x0 = 0;
            s.built[0]->bounds[0].x1 = 24;
            s.built[0]->bounds[0].y0 = 0;
            s.built[0]->bounds[0].y1 = 20;
            const RenderResult r = renderLocal(s);
            ASSERT_EQ(r.code, ErrorCode::Ok);
            for (std::uint32_t y = 0; y < 20; ++y) {
                for (std::uint32_t x = 0; x < 24; ++x) {
                    EXPECT_NEAR(r.image.at(0, y, x), 2.0 + 1e-7 * (x + 0.5) - 1e-7 * (y + 0.5),
                                1e-9);
                }
            }
            images[k] = r.image;
        }
        // The two kinds are held closer to each other than to the formula, so a difference between
        // their paths is not hidden by rounding they share.
        EXPECT_LE(maxDiff(images[0], images[1]), 1e-12);
    }
}

// Each mesh has a constant value, its index plus one, so the image tells directly which mesh won.
// The binning lists mesh 0 before mesh 1 in each tile, which makes mesh 1 the later entry and the
// expected winner at equal depth.
TEST(RasterTile, NearerSurfaceWinsAndTheLaterEntryWinsATie) {
    for (ElementKind kind : kAllKinds) {
        // (depth of mesh 0, depth of mesh 1, expected winner)
        const struct {
            double z0, z1;
            double expected;
        } cases[] = {{10.0, 5.0, 2.0}, {5.0, 10.0, 1.0}, {7.0, 7.0, 2.0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << " z0=" << c.z0 << " z1=" << c.z1);
            Scene s;
            s.cam = makeCamera(24, 20, 2);
            for (int m = 0; m < 2; ++m) {
                MeshBuilder b;
                b.kind = kind;
                // Both meshes use the same grid, so in the tie case each sample compares depths
                // worked out from identical nodes and the equality does not hang on rounding.
                b.elements = plate(kind, kX0, kX1, kY0, kY1, 3, 2, m == 0 ? c.z0 : c.z1);
                const double value = m + 1.0;
                b.field = [value](std::uint32_t, double, double) { return value; };
                s.add(b);
            }
            const RenderResult r = renderLocal(s);
            ASSERT_EQ(r.code, ErrorCode::Ok);
            for (std::uint32_t y = 0; y < 20; ++y) {
                for (std::uint32_t x = 0; x < 24; ++x) {
                    // Four sub-pixels are averaged here, so even one won by the wrong mesh shows:
                    // three at 2 and one at 1 would give 1.75. Cut pixels mix in the background
                    // and are left out.
                    if (pixelInside(x, y)) EXPECT_NEAR(r.image.at(0, y, x), c.expected, 1e-12);
                }
            }
        }
    }
}

// The field has one channel and the job three planes. Where the plate is drawn, planes 1 and 2
// must hold the offset 0.5, as if the missing channels were zero, and elsewhere the background -1.
TEST(RasterTile, NodalFieldFillsMissingPlanesWithTheOffsetAndClampsTheFrame) {
    for (ElementKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        Scene s;
        s.cam = makeCamera(24, 20, 1);
        s.planes = 3;
        s.background = -1.0;
        s.frameIndex = 5;
        MeshBuilder b;
        b.kind = kind;
        b.elements = plate(kind, kX0, kX1, kY0, kY1, 2, 2, 4.0);
        b.valueScale = 2.0;
        b.valueOffset = 0.5;
        b.field = [](std::uint32_t, double, double) { return 3.0; };
        s.add(b);
        // The field gets a frame axis of 2 frames; frame 5 shows frame 1 (value 4).
        BuiltMesh& m = *s.built[0];
        // The sizes are read from the three-axis view (element, channel, node) before it is
        // replaced below.
        const std::uint32_t V = m.mesh.field.elementField.shape[0];
        const std::uint32_t N = m.mesh.field.elementField.shape[2];
        std::vector<double> framed(m.field);
        framed.insert(framed.end(), m.field.size(), 4.0);
        // The assignment may move the storage, so the view has to be rebuilt after it. The edit
        // goes to the built mesh, and the render picks it up because finish() copies the records
        // at its start.
        m.field = framed;
        m.mesh.field.elementField = view4(m.field, 2, V, 1, N);
        const RenderResult r = renderLocal(s);
        ASSERT_EQ(r.code, ErrorCode::Ok);
        for (std::uint32_t y = 0; y < 20; ++y) {
            for (std::uint32_t x = 0; x < 24; ++x) {
                if (x + 0.5 > kX0 && x + 0.5 < kX1 && y + 0.5 > kY0 && y + 0.5 < kY1) {
                    // Frame 1 holds 4, giving 8.5 after scale and offset; frame 0 holds 3 and
                    // would give 6.5, so the value identifies the frame shown.
                    EXPECT_NEAR(r.image.at(0, y, x), 4.0 * 2.0 + 0.5, 1e-12);
                    EXPECT_EQ(r.image.at(1, y, x), 0.5);
                    EXPECT_EQ(r.image.at(2, y, x), 0.5);
                } else {
                    EXPECT_EQ(r.image.at(1, y, x), -1.0);
                }
            }
        }
    }
}

// The seed only sets where Newton's iteration starts. On straight-edged elements each start must
// reach the same parametric point, so the eight combinations are compared with a render at the
// default settings, to a tolerance because the last iterates may differ in rounding.
TEST(RasterTile, NewtonSeedOptionsDoNotChangeTheImageOfStraightElements) {
    for (ElementKind kind : kNewtonKinds) {
        Scene ref = plateScene(kind, 2, 0.25);
        const RenderResult base = renderLocal(ref);
        ASSERT_EQ(base.code, ErrorCode::Ok);
        for (std::uint8_t mode : {0, 1}) {
            for (bool reuse : {false, true}) {
                for (bool hull : {false, true}) {
                    SCOPED_TRACE(testing::Message() << kindName(kind) << " mode=" << int(mode)
                                                    << " reuse=" << reuse << " hull=" << hull);
                    Scene s = plateScene(kind, 2, 0.25);
                    s.seedMode = mode;
                    s.seedReuse = reuse;
                    // Clearing the flag on the built mesh is enough, as finish() copies it into
                    // the job's records when the render starts.
                    if (!hull) s.built[0]->aux.present = 0;
                    const RenderResult r = renderLocal(s);
                    ASSERT_EQ(r.code, ErrorCode::Ok);
                    EXPECT_LE(maxDiff(r.image, base.image), 1e-9);
                }
            }
        }
    }
}

// Only the hull is changed; the nodes keep their order, so an empty image shows that the hull's
// winding alone rejects the element.
TEST(RasterTile, HullWoundTheWrongWayDrawsNothing) {
    for (ElementKind kind : kNewtonKinds) {
        SCOPED_TRACE(kindName(kind));
        Scene s = plateScene(kind, 1);
        BuiltMesh& m = *s.built[0];
        const std::uint32_t K = m.aux.values.shape[2];
        for (std::uint32_t e = 0; e < m.aux.values.shape[0]; ++e) {
            for (int r = 0; r < 2; ++r) {
                // The x row and the y row of an element get the same permutation, so the points
                // stay paired: A B C D becomes A D C B. The array is edited in place, and the view
                // in aux, which points at it, needs no update.
                double* p = &m.hull[(static_cast<std::size_t>(e) * 2 + r) * K];
                std::reverse(p + 1, p + K);  // keep point 0, run the other way round
            }
        }
        const RenderResult r = renderLocal(s);
        ASSERT_EQ(r.code, ErrorCode::Ok);
        for (double v : r.image.v) EXPECT_EQ(v, -7.0);
    }
}

// Global and tile-local renders of the same scenes, for every kind with the
// nodal field and the function shaders in every coordinate mode.
TEST(RasterTile, BothBufferFamiliesRenderTheSameImage) {
    // Variant 0 is the nodal field with two channels. Variants 1 to 8 take the function shaders,
    // odd ones gray and even ones RGB.
    for (ElementKind kind : kAllKinds) {
        for (int variant = 0; variant < 9; ++variant) {
            for (std::uint32_t S : {1u, 2u}) {
                SCOPED_TRACE(testing::Message()
                             << kindName(kind) << " variant=" << variant << " S=" << S);
                Scene s;
                s.cam = makeCamera(24, 20, S);
                s.planes = 3;
                s.background = 0.0;
                MeshBuilder b;
                b.kind = kind;
                // A tilted plate (depth varies along x) and an overlapping nearer one.
                b.elements = plate(kind, kX0, kX1, kY0, kY1, 4, 3, 10.0, 0.25);
                for (ElementNodes& e : b.elements) {
                    // The depth is set after the shear and follows the node's final x, so each
                    // element stays planar. It runs from 8.225 at the left corner to about 10.57
                    // at the right one, and the second plate at depth 6 is nearer everywhere.
                    for (std::size_t i = 0; i < e.z.size(); ++i) e.z[i] = 8.0 + 0.1 * e.x[i];
                }
                // The normal's z stays positive over the plate, for example about 0.21 at its
                // lower left corner.
                b.normalZ = [](double x, double y) { return 0.5 + 0.01 * x - 0.02 * y; };
                b.funcParams.scale0 = 0.5;
                b.funcParams.scale1 = 0.25;
                b.funcParams.offset0 = 0.125;
                b.funcParams.offset1 = -0.5;
                b.funcParams.gain = 1.5;
                b.funcParams.bias = 0.25;
                b.funcParams.lead = 0.75;
                for (int k = 0; k < 23; ++k) b.funcParams.builtinParams[k] = 0.1 * (k + 1);
                if (variant == 0) {
                    b.shader = ShaderKind::Nodal;
                    b.channels = 2;
                    b.field = [](std::uint32_t c, double x, double y) { return c + x - 0.5 * y; };
                } else {
                    b.shader = variant % 2 ? ShaderKind::FuncGray : ShaderKind::FuncRgb;
                    // Two successive variants share a coordinate mode, one gray and one RGB: 1 and
                    // 2 give mode 0, 7 and 8 give mode 3. The builtin index below steps by two
                    // modulo 9, so the eight variants use eight different builtins: 2, 4, 6, 8, 1,
                    // 3, 5, 7.
                    b.coordMode = static_cast<FuncCoordMode>((variant - 1) / 2);
                    b.builtin = static_cast<FuncBuiltin>((variant * 2) % 9);
                }
                s.add(b);
                // The copy keeps the shader, its parameters and the field; only the geometry
                // differs.
                MeshBuilder near = b;
                near.elements = plate(kind, 6.5, 14.5, 4.5, 11.5, 2, 2, 6.0);
                s.add(near);
                const RenderResult local = renderLocal(s);
                const RenderResult global = renderGlobal(s);
                ASSERT_EQ(local.code, ErrorCode::Ok);
                ASSERT_EQ(global.code, ErrorCode::Ok);
                EXPECT_LE(maxDiff(local.image, global.image), 1e-12);
            }
        }
    }
}

// Tri3Opt's element-local coordinates at flat depth: the tile-local family
// uses the barycentric weights as they are, the global family divides the
// perspective products by the depth; the two differ in the last bits only.
TEST(RasterTile, Tri3OptFlatElementLocalDiffersOnlyInTheLastBits) {
    for (double slope : {0.0, 0.05}) {
        Scene s;
        s.cam = makeCamera(24, 20, 2);
        MeshBuilder b = elementLocalTri3Opt(kX0, kX1, kY0, kY1);
        for (ElementNodes& e : b.elements) {
            // A slope of 0 gives three equal node depths, the case in which the families differ. A
            // slope of 0.05 gives depths from 3.1125 to 4.0875 and takes the general path in both.
            for (std::size_t i = 0; i < 3; ++i) e.z[i] = 3.0 + slope * e.x[i];
        }
        s.add(b);
        std::vector<double> local, global;
        const RenderResult rl = renderLocal(s);
        const RenderResult rg = renderGlobal(s);
        ASSERT_EQ(rl.code, ErrorCode::Ok);
        ASSERT_EQ(rg.code, ErrorCode::Ok);
        const double d = maxDiff(rl.image, rg.image);
        EXPECT_LE(d, 1e-12);
        if (slope == 0.0) {
            // A difference of exactly zero would mean that both families now form these
            // coordinates in the same way, so the check fails if the shortcut is lost or is taken
            // in both.
            EXPECT_GT(d, 0.0);  // the shortcut is taken in one family only
        } else {
            // With unequal depths both families must perform the same arithmetic, hence exact
            // equality.
            EXPECT_EQ(d, 0.0);
        }
    }
}

TEST(RasterTile, ImagesDoNotDependOnTheTileOrder) {
    for (ElementKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        Scene s = plateScene(kind, 2, 0.25);
        s.add([&] {
            MeshBuilder b;
            b.kind = kind;
            // This plate lies at depth 10 like the first one, so the overlap is full of ties. They
            // are settled by the order of entries inside a tile, which reordering the tiles must
            // leave alone.
            b.elements = plate(kind, 6.5, 14.5, 4.5, 11.5, 2, 2, 10.0);
            b.field = [](std::uint32_t, double, double) { return 42.0; };
            return b;
        }());
        const RenderResult local = renderLocal(s);
        std::vector<double> subpx;
        const RenderResult global = renderGlobal(s, nullptr, &subpx);
        // The order holds tile indices. Each render bins the scene again, and the binning gives
        // the same tiles for the same scene, so the indices stay valid.
        std::vector<std::uint32_t> order(binScene(s).tiles.size());
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), std::mt19937(12345));
        const RenderResult local2 = renderLocal(s, &order);
        std::vector<double> subpx2;
        const RenderResult global2 = renderGlobal(s, &order, &subpx2);
        // The comparison is exact. All tiles of a render share one scratch buffer, so anything
        // left in it by the previous tile and read by the next would show up here as a difference.
        EXPECT_EQ(local.image.v, local2.image.v);
        EXPECT_EQ(global.image.v, global2.image.v);
        EXPECT_EQ(subpx, subpx2);
    }
}

// Every tile of a global dispatch stores only inside its own rendered box,
// and the boxes of the binning are disjoint: no two workers ever store into
// the same buffer element.
TEST(RasterTile, GlobalTilesStoreOnlyIntoTheirOwnRegion) {
    for (ElementKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        Scene s = plateScene(kind, 2, 0.25);
        s.planes = 3;
        // Only the camera and settings of plateScene are kept; its mesh is replaced by one whose
        // shader writes all three planes, so that stores into each plane are checked.
        s.built.clear();
        MeshBuilder b;
        b.kind = kind;
        b.shader = ShaderKind::FuncRgb;
        b.builtin = FuncBuiltin::Constant;
        b.funcParams.gain = 1.0;
        b.elements = plate(kind, kX0, kX1, kY0, kY1, 4, 3, 10.0, 0.25);
        s.add(b);
        s.finish();
        const Binning bin = binScene(s);
        const std::uint32_t S = 2, bw = 24 * S, bh = 20 * S;
        // Maps each sub-pixel of the 48 x 40 buffer to the tile whose rendered box holds it, with
        // -1 for none yet.
        std::vector<int> owner(static_cast<std::size_t>(bw) * bh, -1);
        for (std::size_t t = 0; t < bin.tiles.size(); ++t) {
            const TileRecord& tr = bin.tiles[t];
            for (std::int32_t y = tr.renderedSubpxY0; y < tr.renderedSubpxY1; ++y) {
                for (std::int32_t x = tr.renderedSubpxX0; x < tr.renderedSubpxX1; ++x) {
                    int& o = owner[static_cast<std::size_t>(y) * bw + x];
                    EXPECT_EQ(o, -1);  // regions are disjoint
                    o = static_cast<int>(t);
                }
            }
        }
        auto g = allocGlobalSubpxBuffer(0.0, 3, bw, bh, 0, 0);
        ASSERT_TRUE(g.ok());
        GlobalSubpxBuffer gb = g.value;
        Arena arena;
        auto tbr = allocTileScratch(arena, 3, s.tileSize * S);
        ASSERT_TRUE(tbr.ok());
        TileBuffer tb = tbr.value;
        TileTarget target;
        target.global = &gb;
        // The job points into the scene's record arrays, so finish() must have run before and must
        // not run again while the job is in use.
        const RasterJob job = s.job();
        const double sentinel = -12345.0;
        for (std::size_t t = 0; t < bin.tiles.size(); ++t) {
            // Refilled before each tile, so that a store outside the box is put down to the tile
            // just run and not to an earlier one.
            std::fill(gb.planes.data, gb.planes.data + gb.planes.count, sentinel);
            const TileRecord& tr = bin.tiles[t];
            ASSERT_EQ((RasterTile<StatsLevel::None, BufferFamily::Global>::run(
                          job, nullptr, tr, bin.entries.data(), tb, target)),
                      ErrorCode::Ok);
            for (std::uint32_t c = 0; c < 3; ++c) {
                for (std::size_t i = 0; i < owner.size(); ++i) {
                    // The planes lie one after the other, planeSize elements apart, and inside a
                    // plane i is the same row-major index as in owner.
                    const double v = gb.planes.data[c * gb.planes.planeSize + i];
                    if (owner[i] != static_cast<int>(t)) {
                        EXPECT_EQ(v, sentinel) << "tile " << t << " wrote element " << i;
                    }
                }
            }
        }
        freeGlobalSubpxBuffer(gb);
    }
}

// With no mesh each tile has a count of 0. The global render still resolves its buffer, so the
// background must also pass through the averaging unchanged, to the last bit.
TEST(RasterTile, TileWithoutEntriesKeepsTheBackground) {
    Scene s = plateScene(ElementKind::Tri3, 1);
    s.built.clear();
    const RenderResult local = renderLocal(s);
    const RenderResult global = renderGlobal(s);
    ASSERT_EQ(local.code, ErrorCode::Ok);
    ASSERT_EQ(global.code, ErrorCode::Ok);
    for (double v : local.image.v) EXPECT_EQ(v, -7.0);
    for (double v : global.image.v) EXPECT_EQ(v, -7.0);
}

// A texture whose bilinear filter reproduces a linear ramp: texels 0 and
// 255 (8-bit) or 0 and 1 (double), per channel scaled by (c + 1).
MeshBuilder texturedPlate(ElementKind kind, ShaderKind shader) {
    // Meant for the F64 and U8 texture shaders; any other kind would get one channel with a top
    // value of 1.
    MeshBuilder b;
    b.kind = kind;
    b.shader = shader;
    b.elements = plate(kind, kX0, kX1, kY0, kY1, 4, 3, 10.0, 0.25);
    // u runs 0..1 over the image width, v over its height.
    b.coords = [](double x, double y, double(&c)[3]) {
        c[0] = x / 24.0;
        c[1] = y / 20.0;
        c[2] = 0.0;
    };
    const bool rgb = shader == ShaderKind::TexRgbU8 || shader == ShaderKind::TexRgbF64;
    const bool u8 = shader == ShaderKind::TexGrayU8 || shader == ShaderKind::TexRgbU8;
    b.texChannels = rgb ? 3 : 1;
    b.texHeight = 2;
    b.texWidth = 2;
    for (std::uint32_t c = 0; c < b.texChannels; ++c) {
        const double hi = u8 ? 255.0 : 1.0;
        // Texels are appended by channel, row and column, as the texture view expects. Both rows
        // are equal, so the result depends on u only. Channels 0 and 2 hold the full ramp; channel
        // 1 of an 8-bit texture ends at 255 * 0.2 = 51.
        for (int r = 0; r < 2; ++r) {
            b.texels.push_back(0.0);
            b.texels.push_back(c == 1 ? hi * 0.2 : hi);  // channel 1: a fifth of the ramp
        }
    }
    // Brings 8-bit texels back to 0..1, so that both texel types are checked against the same
    // values.
    b.valueScale = u8 ? 1.0 / 255.0 : 1.0;
    b.texSample = TexSample::Bilinear;
    return b;
}

TEST(RasterTile, TexturedPlateRendersTheTextureRampForEveryKind) {
    for (ElementKind kind : kAllKinds) {
        for (ShaderKind sh : {ShaderKind::TexGrayF64, ShaderKind::TexGrayU8, ShaderKind::TexRgbF64,
                              ShaderKind::TexRgbU8}) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << " shader=" << int(sh));
            Scene s;
            s.cam = makeCamera(24, 20, 1);
            s.planes = 3;
            s.background = -7.0;
            s.add(texturedPlate(kind, sh));
            const RenderResult local = renderLocal(s);
            const RenderResult global = renderGlobal(s);
            ASSERT_EQ(local.code, ErrorCode::Ok);
            ASSERT_EQ(global.code, ErrorCode::Ok);
            EXPECT_LE(maxDiff(local.image, global.image), 1e-12);
            const bool rgb = sh == ShaderKind::TexRgbF64 || sh == ShaderKind::TexRgbU8;
            int checked = 0;
            // The window lies inside the sheared plate on every row: at y = 16.5 the left edge has
            // moved to about 5.97, and at y = 2.5 the right edge is at about 21.97. That makes 15
            // * 14 = 210 pixels without a coverage test.
            for (std::uint32_t y = 2; y < 17; ++y) {
                for (std::uint32_t x = 7; x < 21; ++x) {
                    const double u = (x + 0.5) / 24.0;
                    EXPECT_NEAR(local.image.at(0, y, x), u, 1e-9) << x << "," << y;
                    if (rgb) {
                        EXPECT_NEAR(local.image.at(1, y, x), u * 0.2, 1e-9);
                        EXPECT_NEAR(local.image.at(2, y, x), u, 1e-9);
                    } else {
                        // A gray texture leaves the other planes alone, unlike the nodal field,
                        // which fills them with its offset.
                        EXPECT_EQ(local.image.at(1, y, x), -7.0);  // plane 1 not written
                    }
                    ++checked;
                }
            }
            EXPECT_GT(checked, 100);
        }
    }
}

// Records that do not fit together are refused before anything is drawn out
// of bounds.
TEST(RasterTile, InconsistentRecordsAreRefused) {
    Scene s = plateScene(ElementKind::Quad4, 2);
    s.planes = 1;
    s.finish();
    Binning bin = binScene(s);
    Arena arena;
    const std::uint32_t W = s.tileSize * 2;
    TileBuffer tb = allocTileScratch(arena, 1, W).value;
    Image im = makeImage(1, 20, 24, 0.0);
    // The job is built anew at each call from s.meshes, so the later edits of those records take
    // effect. Calling finish() in between would overwrite them with the built ones.
    auto run = [&](const TileRecord& t, const std::vector<ElemTileEntry>& entries,
                   std::uint32_t meshCount, std::uint16_t halo) {
        TileTarget target;
        target.frameBuffer = &im.view;
        target.channels = 1;
        RasterJob job = s.job();
        job.meshCount = meshCount;
        job.halo = halo;
        return RasterTile<StatsLevel::None, BufferFamily::TileLocal>::run(
            job, nullptr, t, entries.data(), tb, target);
    };
    // The middle tile of the 3 x 3, which lies wholly inside the plate and so is sure to have
    // entries.
    const TileRecord& t = bin.tiles[4];
    ASSERT_GT(t.count, 0u);
    // The unchanged records must pass first; each refusal below then comes from the one thing
    // altered.
    EXPECT_EQ(run(t, bin.entries, 1, 0), ErrorCode::Ok);
    EXPECT_EQ(run(t, bin.entries, 0, 0), ErrorCode::Unexpected);  // mesh index past the count
    EXPECT_EQ(run(t, bin.entries, 1, 1), ErrorCode::Unexpected);  // scratch side not the job's
    std::vector<ElemTileEntry> bad = bin.entries;
    bad[t.first].x1 = t.renderedX1 + 1;  // entry leaves the tile
    EXPECT_EQ(run(t, bad, 1, 0), ErrorCode::Unexpected);
    bad = bin.entries;
    // The plate has 4 * 3 = 12 quadrilaterals, so valid element indices end at 11.
    bad[t.first].element = 1000;  // element past the mesh arrays
    EXPECT_EQ(run(t, bad, 1, 0), ErrorCode::Unexpected);
    TileRecord wide = t;
    wide.renderedX1 = wide.renderedX0 + 9;  // rendered box wider than the scratch
    EXPECT_EQ(run(wide, bin.entries, 1, 0), ErrorCode::Unexpected);
    s.meshes[0].shaderKind = ShaderKind::FuncRgb;  // three planes into a one-plane job
    EXPECT_EQ(run(t, bin.entries, 1, 0), ErrorCode::Unexpected);
    // Restored so that the element kind is the only thing wrong in the last call.
    s.meshes[0].shaderKind = ShaderKind::Nodal;
    s.meshes[0].elementKind = static_cast<ElementKind>(3);  // no routine
    EXPECT_EQ(run(t, bin.entries, 1, 0), ErrorCode::Unexpected);
}

}  // namespace
}  // namespace pexal
