// Small scenes for the geometry tests: a pinhole camera on the +z axis looking
// down at the world origin, and plates of every element kind in planes (or
// surfaces) z = f(x, y) with their elements facing the camera.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "camera/camera_setup.h"
#include "core/model.h"
#include "platform/parallel_for.h"
#include "platform/worker_pool.h"
#include "support/element_kinds.h"

namespace pexal::test {

// A camera at (0, 0, distance) with the identity rotation (it looks along
// world -z, camera x = world x, camera y = world y), principal point at the
// image centre. Focal length in pixels: f / psx along x, f / psy along y.
struct TestCamera {
    CameraWorkRecord rec;
    explicit TestCamera(std::uint32_t w, std::uint32_t h, double distance = 10.0,
                        double focal = 0.01, double psx = 1e-5, double psy = 1e-5,
                        DistortionParams lens = {}) {
        CameraModel m;
        m.pixelSizeX = psx;
        m.pixelSizeY = psy;
        m.position[2] = distance;
        m.rotation[0][0] = m.rotation[1][1] = m.rotation[2][2] = 1.0;
        m.focalLength = focal;
        m.distortion = lens;
        m.pixelsX = w;
        m.pixelsY = h;
        m.subSample = 2;
        m.subpxCentreMap = SubpixelCentreMapMode::None;
        Result<CameraWorkRecord> r = buildCameraWorkRecord(m);
        EXPECT_TRUE(r.ok()) << errorName(r.code);
        rec = r.value;
    }
    ~TestCamera() { releaseCameraTables(rec); }
    TestCamera(const TestCamera&) = delete;
    TestCamera& operator=(const TestCamera&) = delete;

    double fx() const { return rec.focalLength / rec.pixelSizeX; }
    double fy() const { return rec.focalLength / rec.pixelSizeY; }
    // Pinhole pixel position of a world point (pixel y down).
    void pixel(double x, double y, double z, double& px, double& py) const {
        const double depth = rec.position[2] - z;
        px = rec.width / 2.0 + fx() * x / depth;
        py = rec.height / 2.0 - fy() * y / depth;
    }
};

// A mesh owning its arrays, with a MeshView over them.
struct TestMesh {
    std::vector<double> coords;
    std::vector<std::uint32_t> conn;
    std::vector<double> field;    // (frames, nodes, components)
    std::vector<double> uvs;      // per node (nodes, 2)
    std::vector<double> disp;     // (frames, nodes, 3)
    std::vector<double> texture;  // (1, th, tw)
    MeshView view;

    std::uint32_t nodes() const { return static_cast<std::uint32_t>(coords.size() / 3); }

    // Points the view at the arrays; call after every change of the vectors.
    void bind(ElementKind kind) {
        const std::uint32_t npe = nodesPerElement(kind);
        view.elementKind = kind;
        view.coords = {coords.data(), nodes() * 3, nodes(), 3};
        const auto elems = static_cast<std::uint32_t>(conn.size() / npe);
        view.connectivity = {conn.data(), elems * npe, elems, npe};
    }
    void setField(std::uint32_t frames, std::uint32_t comps, std::vector<double> values) {
        field = std::move(values);
        view.shaderKind = ShaderKind::Nodal;
        view.fieldShader.field = makeContiguousView(field.data(), {frames, nodes(), comps});
    }
    void setDisplacements(std::uint32_t frames, std::vector<double> values) {
        disp = std::move(values);
        view.displacements = makeContiguousView(disp.data(), {frames, nodes(), 3});
        view.hasDisplacements = true;
    }
    void setNodeUvs(std::vector<double> values) {
        uvs = std::move(values);
        const NdArray a = makeContiguousView(uvs.data(), {nodes(), 2});
        view.textureShader.uvs = a;
        view.funcShader.uvs = a;
    }
};

// Node (i, j) of a (2 nx + 1) x (2 ny + 1) grid over [x0, x1] x [y0, y1].
inline std::uint32_t gridId(std::uint32_t nx, std::uint32_t i, std::uint32_t j) {
    return j * (2 * nx + 1) + i;
}

// A plate of nx x ny cells over [x0, x1] x [y0, y1] at z = surface(x, y),
// every element running counter-clockwise as seen from +z (facing the
// camera of TestCamera). Cell corners c0 (x0, y0), c1 (x0 + dx, y0), c2, c3
// of each cell, counter-clockwise; the kind's nodes where their parametric
// positions put them (testkinds::cellElements): triangular kinds split each
// cell along its diagonal from corner c0. Nodes at half cells are the nodes
// of a (2 nx + 1) x (2 ny + 1) grid, shared by the elements that meet there;
// a node elsewhere comes after the grid, shared by the elements that share
// its position. Nodal field: one component, value x + 2 y.
inline TestMesh makePlate(ElementKind kind, std::uint32_t nx, std::uint32_t ny, double x0,
                          double x1, double y0, double y1,
                          const std::function<double(double, double)>& surface = {}) {
    TestMesh m;
    const std::uint32_t gx = 2 * nx + 1, gy = 2 * ny + 1;
    std::vector<double> values;
    // The node at (i, j) in half cells from (x0, y0); i and j need not be whole.
    auto addNode = [&](double i, double j) {
        const double x = x0 + (x1 - x0) * i / (gx - 1);
        const double y = y0 + (y1 - y0) * j / (gy - 1);
        m.coords.insert(m.coords.end(), {x, y, surface ? surface(x, y) : 0.0});
        values.push_back(x + 2 * y);
        return static_cast<std::uint32_t>(values.size() - 1);
    };
    for (std::uint32_t j = 0; j < gy; ++j)
        for (std::uint32_t i = 0; i < gx; ++i) addNode(i, j);
    std::map<std::pair<double, double>, std::uint32_t> offGrid;
    const testkinds::CellPoint corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<std::vector<testkinds::CellPoint>> cell =
        testkinds::cellElements(kind, corners);
    for (std::uint32_t cy = 0; cy < ny; ++cy) {
        for (std::uint32_t cx = 0; cx < nx; ++cx) {
            for (const std::vector<testkinds::CellPoint>& places : cell) {
                for (const testkinds::CellPoint& p : places) {
                    const double i = 2.0 * cx + 2.0 * p.s, j = 2.0 * cy + 2.0 * p.t;
                    if (i == std::floor(i) && j == std::floor(j)) {
                        m.conn.push_back(gridId(nx, static_cast<std::uint32_t>(i),
                                                static_cast<std::uint32_t>(j)));
                        continue;
                    }
                    const auto found = offGrid.find({i, j});
                    const std::uint32_t id = found != offGrid.end() ? found->second : addNode(i, j);
                    offGrid[{i, j}] = id;
                    m.conn.push_back(id);
                }
            }
        }
    }
    m.bind(kind);
    m.setField(1, 1, values);
    return m;
}

// Every kind of the list.
inline constexpr const auto& kAllKinds = kElementKinds;

// A pool with threads for the workers of a WorkerGroup (the calling thread
// takes one share).
struct TestPool {
    WorkerPool pool;
    explicit TestPool(std::uint32_t threads = 14) : pool(threads) {}
    WorkerGroup group(std::uint32_t workers) { return WorkerGroup{&pool, workers}; }
};

}  // namespace pexal::test
