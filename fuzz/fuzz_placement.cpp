// Fuzz target: the camera placement and output-dimension exports. The bytes
// decode into mesh, camera and option records (as in fuzz_request), a
// coordinate array and the scalar arguments; every export runs on them.
//
// Beyond the sanitizers, each run checks what the library promises:
// - the result is 0 or 1 (pexalPosOrbitCam and pexalPosStereoPair: 0), and a
//   failure names an error of the table other than "Unexpected";
// - pexalCalcOutputDimsScene leaves the caller's OutputDims untouched when it
//   fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "pexal/pexal.h"
#include "placement_case.h"
#include "request_case.h"

// One byte stream feeds two codecs in turn, and the decoded cases become descriptors that the
// calls below share. Flag bits then swap some pointers for null while the counts stay as decoded,
// so null handling is exercised with the same data. Each status goes to checkResult before the
// next status-returning call, because it reads the library's last error text, which must still
// belong to that call. Returned coordinates are not compared with expected values; a broken
// promise ends the process through fail.
const char* const pexal_fuzz::kTargetName = "fuzz_placement";

namespace {

using namespace pexal_fuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RequestCase fuzzCase;
    PlacementCase p;
    ByteReader reader(data, size);
    requestCodec(reader, fuzzCase);
    // Must follow requestCodec: the seed writer emits the request first and the placement after
    // it, so swapping the two would decode existing seeds into other values.
    placementCodec(reader, p);

    RequestRecords records(fuzzCase);
    const std::uint32_t meshCount = static_cast<std::uint32_t>(fuzzCase.meshes.size());
    const std::uint32_t cameraCount = static_cast<std::uint32_t>(fuzzCase.cameras.size());
    // Only the pointer becomes null. The no_nodes_null_meshes seed sets nullFlags to 1 with two
    // meshes in its request, so the calls get a null pointer with a count of 2.
    const MeshDesc* meshes = (p.nullFlags & 1u) != 0 ? nullptr : records.meshes();
    const CameraDesc* cameras = (fuzzCase.callFlags & 2u) != 0 ? nullptr : records.cameras();
    const RenderOptionsDesc* options =
        (fuzzCase.callFlags & 4u) != 0 ? nullptr : &records.options();
    const ArrayDesc2D coordsRecord = records.placeArray2D(p.coords, Elem::F64);
    const ArrayDesc2D* coords = (p.nullFlags & 2u) != 0 ? nullptr : &coordsRecord;
    const bool nullResults = (p.nullFlags & 4u) != 0;

    OutputDims dims;
    // A recognisable fill, so that even a partial write by a failing call shows up in the byte
    // comparison below.
    std::memset(&dims, 0xA5, sizeof dims);
    OutputDims untouched = dims;
    std::int32_t rc = pexalCalcOutputDimsScene(meshes, meshCount, cameras, cameraCount, options,
                                               nullResults ? nullptr : &dims);
    checkResult(rc, "output dims");
    if (rc != 0 && std::memcmp(&dims, &untouched, sizeof dims) != 0)
        fail("a failed output-dims call changed the record");

    // These buffers are passed even when nullResults is set, since both calls must return 0
    // whatever the decoded scalars are.
    double pos[3], ang[3], pos1[3], ang1[3];
    rc = pexalPosOrbitCam(p.target[0], p.target[1], p.target[2], p.azimuth, p.elevation, p.distance,
                          pos, ang);
    checkResult(rc, "orbit");
    if (rc != 0) fail("pexalPosOrbitCam failed");
    rc = pexalPosStereoPair(p.target[0], p.target[1], p.target[2], p.distance, p.separation,
                            p.centreAzimuth, pos, ang, pos1, ang1);
    checkResult(rc, "stereo pair");
    if (rc != 0) fail("pexalPosStereoPair failed");

    double res = 0;
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        // Takes the address from records, not from cameras, which may be null here; a separate bit
        // selects the null camera.
        const CameraDesc* cam = (p.nullFlags & 8u) != 0 ? nullptr : &records.cameras()[i];
        checkResult(pexalCalcPixelResolution(cam, p.point[0], p.point[1], p.point[2],
                                             nullResults ? nullptr : &res),
                    "pixel resolution");
    }
    // These two leave the error text alone: the last one must still stand.
    (void)pexalCoverageToFovScale(p.fovValue);
    (void)pexalFovScaleToCoverage(p.fovValue);

    // Reuses pos as the three-element result; its old contents don't matter, as nothing reads it
    // afterwards.
    double* out = nullResults ? nullptr : pos;
    const double* t = p.target;
    const std::uint32_t px = p.pixels[0], py = p.pixels[1];
    const double sx = p.pixelSize[0], sy = p.pixelSize[1], f = p.focal;
    const double a = p.angles[0], b = p.angles[1], g = p.angles[2], border = p.border;
    checkResult(
        pexalPosFrameMeshes(meshes, meshCount, px, py, sx, sy, f, a, b, g, border, p.fitMode, out),
        "frame meshes");
    checkResult(pexalPosFrameMeshesTarg(meshes, meshCount, t[0], t[1], t[2], px, py, sx, sy, f, a,
                                        b, g, border, p.fitMode, out),
                "frame meshes target");
    checkResult(pexalPosFillFrameFromRotOverMeshes(meshes, meshCount, px, py, sx, sy, f, a, b, g,
                                                   border, out),
                "fill frame meshes");
    // From here the same framing runs on the bare coordinate array, whose null bit is independent
    // of the one for meshes.
    checkResult(pexalPosFrameCoords(coords, px, py, sx, sy, f, a, b, g, border, p.fitMode, out),
                "frame coords");
    checkResult(pexalPosFrameCoordsTarg(coords, t[0], t[1], t[2], px, py, sx, sy, f, a, b, g,
                                        border, p.fitMode, out),
                "frame coords target");
    checkResult(pexalPosFillFrameFromRot(coords, px, py, sx, sy, f, a, b, g, border, out),
                "fill frame coords");
    checkResult(pexalRoiCentOverMeshes(meshes, meshCount, out), "roi meshes");
    checkResult(pexalRoiCentFromCoords(coords, out), "roi coords");
    // Findings abort instead of returning, so libFuzzer gets 0 even for inputs the library
    // refused.
    return 0;
}
