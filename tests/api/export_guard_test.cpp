// How the exports answer: the guard's result and last error for every way a
// body ends, and the CPU check before any body. On a CPU that lacks an
// extension the library was built for, every export that returns a status
// answers 1 with "Unsupported" without looking at its arguments or the file
// system (tests/api/cpu_gate.c checks the same under emulated CPUs).
#include "api/export_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "api/cpu_check.h"
#include "pexal/pexal.h"
#include "support/temp_dir.h"

namespace pexal {
namespace {

std::string lastError() {
    char text[64];
    pexalGetLastError(text, sizeof text);
    return text;
}

TEST(ExportGuard, ResultAndLastErrorOfEveryWayABodyEnds) {
    const struct {
        const char* what;
        std::function<ErrorCode()> body;
        std::int32_t result;
        const char* error;
    } cases[] = {
        {"success", [] { return ErrorCode::Ok; }, 0, ""},
        {"an error", [] { return ErrorCode::NoMeshes; }, 1, "NoMeshes"},
        {"out of memory", []() -> ErrorCode { throw std::bad_alloc(); }, 1, "OutOfMemory"},
        {"a standard exception", []() -> ErrorCode { throw std::runtime_error("x"); }, 1,
         "Unexpected"},
        {"anything else", []() -> ErrorCode { throw 7; }, 1, "Unexpected"},
    };
    for (const auto& c : cases) {
        // The error of an earlier call is cleared before the body runs.
        setLastErrorFromCode(ErrorCode::InvalidBits);
        EXPECT_EQ(guardExport(c.body), c.result) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
    }
}

TEST(EntryPoints, EveryStatusExportRefusesACpuWithoutTheBuildsExtensions) {
    test::TempDir tmp("pexal-entry");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.file("new");
    const char* d = dir.c_str();
    double out[3] = {};
    const struct {
        const char* name;
        std::function<std::int32_t()> call;
    } exports[] = {
        {"pexalRaster",
         [] { return pexalRaster(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"pexalLoadCamera", [&] { return pexalLoadCamera(d, "cam.csv", nullptr); }},
        {"pexalSaveCamera", [&] { return pexalSaveCamera(d, "cam.csv", 0, nullptr); }},
        {"pexalLoadStereoPair", [&] { return pexalLoadStereoPair(d, "s.csv", nullptr, nullptr); }},
        {"pexalSaveStereoPair", [&] { return pexalSaveStereoPair(d, "s.csv", nullptr, nullptr); }},
        {"pexalCalcOutputDimsScene",
         [] { return pexalCalcOutputDimsScene(nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"pexalPosOrbitCam", [] { return pexalPosOrbitCam(0, 0, 0, 0, 0, 1, nullptr, nullptr); }},
        {"pexalPosStereoPair",
         [] { return pexalPosStereoPair(0, 0, 0, 1, 0.1, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"pexalCalcPixelResolution",
         [] { return pexalCalcPixelResolution(nullptr, 0, 0, 0, nullptr); }},
        {"pexalPosFrameMeshes",
         [] { return pexalPosFrameMeshes(nullptr, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, nullptr); }},
        {"pexalPosFrameMeshesTarg",
         [] {
             return pexalPosFrameMeshesTarg(nullptr, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0,
                                            nullptr);
         }},
        {"pexalPosFillFrameFromRotOverMeshes",
         [] {
             return pexalPosFillFrameFromRotOverMeshes(nullptr, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1,
                                                       nullptr);
         }},
        {"pexalPosFrameCoords",
         [] { return pexalPosFrameCoords(nullptr, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, nullptr); }},
        {"pexalPosFrameCoordsTarg",
         [] {
             return pexalPosFrameCoordsTarg(nullptr, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0,
                                            nullptr);
         }},
        {"pexalPosFillFrameFromRot",
         [] { return pexalPosFillFrameFromRot(nullptr, 1, 1, 1, 1, 1, 0, 0, 0, 1, nullptr); }},
        {"pexalRoiCentOverMeshes", [&] { return pexalRoiCentOverMeshes(nullptr, 0, out); }},
        {"pexalRoiCentFromCoords", [&] { return pexalRoiCentFromCoords(nullptr, out); }},
    };

    forceCpuFeaturesMissingForTesting(kCpuAvx2 | kCpuFma);
    for (const auto& e : exports) {
        EXPECT_EQ(e.call(), 1) << e.name;
        EXPECT_EQ(lastError(), "Unsupported") << e.name;
    }
    // The 1/x pair has no status: it computes on any CPU.
    EXPECT_EQ(pexalCoverageToFovScale(4.0), 0.25);
    EXPECT_EQ(pexalFovScaleToCoverage(0.5), 2.0);
    forceCpuFeaturesMissingForTesting(0);
    EXPECT_FALSE(std::filesystem::exists(dir));

    // On this CPU the same calls reach their bodies and fail on their
    // arguments instead.
    for (const auto& e : exports) {
        EXPECT_EQ(e.call(), 1) << e.name;
        EXPECT_NE(lastError(), "Unsupported") << e.name;
    }
}

}  // namespace
}  // namespace pexal
