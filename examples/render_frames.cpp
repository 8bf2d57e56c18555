// render_frames: renders one range of frames of a long image sequence, so
// that the sequence can be spread over processes or machines, each running
// this program on a range of its own (docs/performance.md, "Scaling out").
//
// The sequence: the plate of plate_stereo (0.1 m, 40 x 40 4-node
// quadrilaterals, the 2048 x 2048 speckle texture) stretched by 2 % and bowed
// 4 mm over kSequenceFrames frames, seen by a stereo pair of 1224 x 1024
// cameras 20 degrees apart. Every process builds the same scene; a call
// renders frames FIRST to FIRST + COUNT - 1 of it and the files get the
// frame numbers of the whole sequence:
//
//   OUT/cam<camera>_frame<NNNN>.tiff   NNNN = FIRST .. FIRST + COUNT - 1
//
// Usage: render_frames OUT FIRST COUNT [THREADS]
// A range that runs past the end of the sequence ends with it. THREADS: the threads of this process
// (default: every core). Running several processes on one machine, give each its share of the
// cores.
//
// Everything goes through the C interface in pexal/pexal.h.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pexal/pexal.h"
#include "plate_scene.h"

namespace {

constexpr std::uint32_t kSequenceFrames = 120;
constexpr double kPlateSide = 0.1;  // metres
constexpr std::uint32_t kCells = 40;
constexpr std::uint32_t kPixelsX = 1224;
constexpr std::uint32_t kPixelsY = 1024;
constexpr double kPixelSize = 6.9e-6;
constexpr double kFocalLength = 0.025;
constexpr double kDistance = 0.37;  // metres: the plate fills about 80 % of the width
constexpr double kSeparation = 20.0 * std::numbers::pi / 180.0;

bool failed(std::int32_t rc, const char* what) {
    if (rc == 0) return false;
    char text[512];
    pexalGetLastError(text, sizeof text);
    std::fprintf(stderr, "render_frames: %s failed: %s\n", what, text);
    return true;
}

bool number(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && value <= max;
}

/* [slice] */
// The mesh record of frames [first, first + count) of a mesh whose per-frame
// arrays (displacements, nodal field) hold the whole sequence: each array's
// data starts at the first frame's rows and its frame extent is the count.
// A mesh with fewer frames shows its last frame from then on, in one call
// as in a slice: a slice that starts past a mesh's frames gets the last one.
ArrayDesc3D framesOf(ArrayDesc3D a, std::uint32_t first, std::uint32_t count) {
    if (a.dim0 == 0) return a;  // absent: nothing per frame
    const std::uint32_t from = first < a.dim0 ? first : a.dim0 - 1;
    const std::size_t rowsPerFrame = std::size_t{a.dim1} * a.dim2;
    a.data = static_cast<const double*>(a.data) + from * rowsPerFrame;  // frames of doubles
    a.dim0 = a.dim0 - from < count ? a.dim0 - from : count;
    return a;
}

MeshDesc sliceOf(MeshDesc mesh, std::uint32_t first, std::uint32_t count) {
    mesh.displacements = framesOf(mesh.displacements, first, count);
    mesh.nodal_field = framesOf(mesh.nodal_field, first, count);
    return mesh;
}
/* [end slice] */

}  // namespace

int main(int argc, char** argv) {
    unsigned long first = 0, count = 0, threads = std::thread::hardware_concurrency();
    if (argc < 4 || argc > 5 || !number(argv[2], kSequenceFrames - 1, first) ||
        !number(argv[3], kSequenceFrames, count) || count == 0 ||
        (argc == 5 && (!number(argv[4], 1024, threads) || threads == 0))) {
        std::fprintf(stderr,
                     "usage: %s OUT FIRST COUNT [THREADS]\n"
                     "  renders frames FIRST .. FIRST + COUNT - 1 of the %u-frame sequence\n"
                     "  (the last range ends with the sequence)\n",
                     argv[0], kSequenceFrames);
        return 2;
    }
    if (threads == 0) threads = 1;
    if (count > kSequenceFrames - first) count = kSequenceFrames - first;
    const std::filesystem::path out = argv[1];

    // The scene of plate_stereo: the plate upright in the plane x = 0, its
    // front facing +x, the pair level with its centre.
    const plate::Placement placement = plate::uprightFacingX(kPlateSide, kPlateSide);
    const plate::Texture texture = plate::makeSpeckle(2048, 2048, 5.0, 0.5, 2024);
    const plate::Plate p =
        plate::makePlate(plate::Element::Quad4, kCells, kCells, kPlateSide, kPlateSide, placement);
    const std::vector<double> displacements =
        plate::stretchAndBend(p, kSequenceFrames, 0.02, 0.004);
    const MeshDesc sequence =
        plate::texturedMesh(p, texture, displacements.data(), kSequenceFrames);
    const double target[3] = {0.0, 0.0, 0.0};
    double pos0[3], ang0[3], pos1[3], ang1[3];
    pexalPosStereoPair(target[0], target[1], target[2], kDistance, kSeparation, 0.0, pos0, ang0,
                       pos1, ang1);
    const CameraDesc cameras[2] = {
        plate::makeCamera(kPixelsX, kPixelsY, kPixelSize, kFocalLength, 2, pos0, ang0, target),
        plate::makeCamera(kPixelsX, kPixelsY, kPixelSize, kFocalLength, 2, pos1, ang1, target),
    };

    const auto t = static_cast<std::uint16_t>(threads);
    RenderOptionsDesc options{};
    options.render_mode = 1;
    options.total_threads = t;
    options.raster_workers_per_job = t;
    options.geom_workers_per_job = t;
    options.save_strategy = 0;  // image files
    options.async_save = 1;
    options.image_format = 4;  // tiff
    options.bit_depth = 8;
    options.scale_strategy = 0;
    options.validate_input_mode = 2;

    // The call writes into a directory of its own, so that processes never
    // write into each other's names; the library numbers the frames of every
    // call from 0, so the files are then moved to their sequence numbers.
    const std::filesystem::path part = out / ("part-" + std::to_string(first));
    std::error_code ec;
    std::filesystem::create_directories(part, ec);
    if (ec) {
        std::fprintf(stderr, "render_frames: cannot create %s: %s\n", part.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    options.output_name_format = "cam{camera}_frame{frame:04}";
    const auto f0 = static_cast<std::uint32_t>(first);
    const auto n = static_cast<std::uint32_t>(count);
    const MeshDesc mesh = sliceOf(sequence, f0, n);
    if (failed(pexalRaster(&mesh, 1, cameras, 2, &options, part.string().c_str(), nullptr),
               "pexalRaster")) {
        return 1;
    }
    for (std::uint32_t f = 0; f < n; ++f) {
        for (int c = 0; c < 2; ++c) {
            char from[64], to[64];
            std::snprintf(from, sizeof from, "cam%d_frame%04u.tiff", c, f);
            std::snprintf(to, sizeof to, "cam%d_frame%04u.tiff", c, f0 + f);
            std::filesystem::rename(part / from, out / to, ec);
            if (ec) {
                std::fprintf(stderr, "render_frames: cannot move %s: %s\n", from,
                             ec.message().c_str());
                return 1;
            }
        }
    }
    std::filesystem::remove(part, ec);
    std::printf("frames %lu to %lu: %lu tiff images in %s\n", first, first + count - 1, 2 * count,
                out.string().c_str());
    return 0;
}
