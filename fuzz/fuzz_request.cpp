// Fuzz target: render requests built by hand. The bytes decode into mesh,
// camera, option and output-array records with small caller arrays and small
// images (see request_case.h); the request runs with memory output or no
// output at all, so no file is written. The input picks one validate-input
// mode, or every mode in turn, and whether the request runs again with
// another thread count: one render per input in the common case, so a run
// stays cheap.
//
// Beyond the sanitizers, each run checks what the library promises:
// - the result is 0 or 1, and a failure names an error of the table other
//   than "Unexpected" (an internal check that tripped);
// - a request that succeeds at a validate-input mode succeeds at every lower
//   mode too (lower modes only skip checks), and gives the same memory output
//   bit for bit;
// - the memory output is the same bit for bit with another thread count and
//   raster-worker count;
// - statistics never change an image: a request at report mode 1 or 2 that
//   succeeds draws the memory output of report mode 0 bit for bit, except
//   that any NaN equals any NaN (the sign of a NaN made from NaN or
//   infinite input depends on the operand order the compiler chose, which
//   may differ between the rasteriser instances of the report modes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "pexal/pexal.h"
#include "request_case.h"

const char* const pexal_fuzz::kTargetName = "fuzz_request";

namespace {

using namespace pexal_fuzz;

// A NaN with a payload the library never writes: a cell still holding it
// afterwards was not written.
constexpr std::uint64_t kUnwritten = 0x7FF4DEADBEEF0001ull;

// Bit for bit, but a NaN matches any NaN. The unwritten marker is a NaN of
// its own: it matches only itself, so a cell one render wrote and the other
// did not still differs.
bool sameUpToNaNs(const double* a, const double* b, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t x, y;
        std::memcpy(&x, &a[i], 8);
        std::memcpy(&y, &b[i], 8);
        if (x == y) continue;
        if (x == kUnwritten || y == kUnwritten) return false;
        if (!(a[i] != a[i] && b[i] != b[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RequestCase fuzzCase;
    ByteReader reader(data, size);
    requestCodec(reader, fuzzCase);

    RequestRecords records(fuzzCase);
    OutputArrayDesc* output = records.buildOutput(fuzzCase);
    const std::uint32_t meshCount = static_cast<std::uint32_t>(fuzzCase.meshes.size());
    const std::uint32_t cameraCount = static_cast<std::uint32_t>(fuzzCase.cameras.size());
    const MeshDesc* meshes = (fuzzCase.callFlags & 1u) != 0 ? nullptr : records.meshes();
    const CameraDesc* cameras = (fuzzCase.callFlags & 2u) != 0 ? nullptr : records.cameras();
    const RenderOptionsDesc* options =
        (fuzzCase.callFlags & 4u) != 0 ? nullptr : &records.options();

    double* out = records.outputData();
    const std::uint64_t outCount = records.outputCount();
    // One call at a validate-input mode; the output array starts unwritten.
    auto run = [&](int mode) {
        records.options().validate_input_mode = static_cast<std::uint32_t>(mode);
        if (out != nullptr) {
            for (std::uint64_t i = 0; i < outCount; ++i) std::memcpy(&out[i], &kUnwritten, 8);
        }
        const std::int32_t rc =
            pexalRaster(meshes, meshCount, cameras, cameraCount, options, nullptr, output);
        static const char* const kModeNames[] = {"validate mode 0", "validate mode 1",
                                                 "validate mode 2"};
        checkResult(rc, kModeNames[mode]);
        if (rc == 0 && verbose() && out != nullptr) {
            std::set<double> values(out, out + outCount);
            std::fprintf(stderr, "  %zu distinct values in %llu, from %g to %g\n", values.size(),
                         static_cast<unsigned long long>(outCount),
                         values.empty() ? 0.0 : *values.begin(),
                         values.empty() ? 0.0 : *values.rbegin());
        }
        return rc;
    };
    const bool compare = out != nullptr && outCount != 0;
    const unsigned modePlan = (fuzzCase.callFlags >> 3) & 3u;
    const int highest = modePlan == 3 ? 2 : static_cast<int>(modePlan);
    const int lowest = modePlan == 3 ? 0 : highest;
    std::vector<double> firstImage;  // the output of the highest mode that succeeded
    bool higherSucceeded = false;
    for (int mode = highest; mode >= lowest; --mode) {
        if (run(mode) != 0) {
            if (higherSucceeded)
                fail("a lower validate-input mode failed where a higher one passed");
            continue;
        }
        if (compare && !higherSucceeded) {
            firstImage.assign(out, out + outCount);
        } else if (compare && std::memcmp(firstImage.data(), out, outCount * sizeof(double)) != 0) {
            fail("the memory output differs between validate-input modes");
        }
        higherSucceeded = true;
    }

    // The same request without statistics draws the same image.
    RenderOptionsDesc& opts = records.options();
    if ((opts.report_mode == 1 || opts.report_mode == 2) && higherSucceeded && compare) {
        const std::uint32_t level = opts.report_mode;
        opts.report_mode = 0;
        if (run(lowest) != 0) fail("a request that succeeds with statistics fails without them");
        if (!sameUpToNaNs(firstImage.data(), out, outCount))
            fail("statistics changed the memory output");
        opts.report_mode = level;
    }

    // Another thread and raster-worker count: the images stay the same.
    if ((fuzzCase.callFlags & 0x20u) != 0 && higherSucceeded && compare) {
        RenderOptionsDesc& o = records.options();
        o.total_threads = o.total_threads <= 1 ? 3 : 1;
        if (o.report_mode != 2) o.raster_workers_per_job = o.raster_workers_per_job <= 1 ? 2 : 1;
        if (run(lowest) == 0 && std::memcmp(firstImage.data(), out, outCount * sizeof(double)) != 0)
            fail("the memory output differs between thread counts");
    }
    return 0;
}
