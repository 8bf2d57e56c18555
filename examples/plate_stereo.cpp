// plate_stereo: a small host of libpexal.
//
// It builds a 0.1 m x 0.1 m plate three times (as 4-node quadrilaterals, as
// 3-node triangles and as 8-node quadrilaterals), covers it with a generated
// 2048 x 2048 speckle texture, stretches and bends it over five frames, and
// places a stereo pair of cameras that frames it. It saves the two cameras as
// a stereo pair and renders every frame of both cameras as 8-bit tiff files:
//
//   OUT/stereo_data.csv, OUT/cam0_data.csv, OUT/cam1_data.csv
//   OUT/<element>/cam<camera>_frame<frame>.tiff
//
// Usage: plate_stereo [OUT]   (OUT defaults to "out")
//
// Everything goes through the C interface in pexal/pexal.h.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pexal/pexal.h"
#include "plate_scene.h"

namespace {

// The scene.
constexpr double kPlateSide = 0.1;            // metres
constexpr std::uint32_t kFrames = 5;          // frame 0 undeformed
constexpr double kStretch = 0.02;             // strain along the plate in the last frame
constexpr double kBow = 0.004;                // out-of-plane deflection of the centre line, metres
constexpr std::uint32_t kTextureSide = 2048;  // texels
// The cameras: 1224 x 1024 pixels of 6.9 um behind a 25 mm lens, 20 degrees
// apart, at the distance from which the plate fills 80 % of the frame.
constexpr std::uint32_t kPixelsX = 1224;
constexpr std::uint32_t kPixelsY = 1024;
constexpr double kPixelSize = 6.9e-6;
constexpr double kFocalLength = 0.025;
constexpr double kSeparation = 20.0 * std::numbers::pi / 180.0;
constexpr double kBorderFactor = 1.25;  // field of view / plate: the plate covers 1 / 1.25

struct Variant {
    plate::Element element;
    std::uint32_t cells;  // per side
};
// The same plate three ways; the 8-node quadrilaterals follow the bend with
// fewer, curved elements.
constexpr Variant kVariants[] = {
    {plate::Element::Quad4, 40},
    {plate::Element::Tri3, 40},
    {plate::Element::Quad8, 20},
};

bool failed(std::int32_t rc, const char* what) {
    if (rc == 0) return false;
    char text[512];
    pexalGetLastError(text, sizeof text);
    std::fprintf(stderr, "plate_stereo: %s failed: %s\n", what, text);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [output directory]\n", argv[0]);
        return 2;
    }
    const std::string outDir = argc == 2 ? argv[1] : "out";

    // The plate stands upright in the plane x = 0, centred on the origin, its
    // front facing the cameras on the +x side.
    const plate::Placement placement = plate::uprightFacingX(kPlateSide, kPlateSide);

    std::printf("generating the %u x %u speckle texture\n", kTextureSide, kTextureSide);
    const plate::Texture texture = plate::makeSpeckle(kTextureSide, kTextureSide, 5.0, 0.5, 2024);

    // Camera placement on the reference plate: the target is the centre of the
    // plate's bounding box; the orbit angles of camera 0 come from the stereo
    // pose routine, the distance from framing the plate with those angles.
    const plate::Plate reference =
        plate::makePlate(plate::Element::Quad4, 1, 1, kPlateSide, kPlateSide, placement);
    const MeshDesc referenceMesh = plate::texturedMesh(reference, texture, nullptr, 0);
    double target[3];
    if (failed(pexalRoiCentOverMeshes(&referenceMesh, 1, target), "pexalRoiCentOverMeshes")) {
        return 1;
    }
    double pos0[3], ang0[3], pos1[3], ang1[3];
    pexalPosStereoPair(target[0], target[1], target[2], 1.0, kSeparation, 0.0, pos0, ang0, pos1,
                       ang1);
    double framed[3];
    if (failed(pexalPosFrameMeshesTarg(&referenceMesh, 1, target[0], target[1], target[2], kPixelsX,
                                       kPixelsY, kPixelSize, kPixelSize, kFocalLength, ang0[0],
                                       ang0[1], ang0[2], kBorderFactor, 0, framed),
               "pexalPosFrameMeshesTarg")) {
        return 1;
    }
    const double distance =
        std::hypot(framed[0] - target[0], framed[1] - target[1], framed[2] - target[2]);
    pexalPosStereoPair(target[0], target[1], target[2], distance, kSeparation, 0.0, pos0, ang0,
                       pos1, ang1);
    CameraDesc cameras[2] = {
        plate::makeCamera(kPixelsX, kPixelsY, kPixelSize, kFocalLength, 2, pos0, ang0, target),
        plate::makeCamera(kPixelsX, kPixelsY, kPixelSize, kFocalLength, 2, pos1, ang1, target),
    };
    std::printf("stereo pair: %.0f degrees apart, %.3f m from the plate centre\n",
                kSeparation * 180.0 / std::numbers::pi, distance);

    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        std::fprintf(stderr, "plate_stereo: cannot create %s: %s\n", outDir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    if (failed(pexalSaveStereoPair(outDir.c_str(), "stereo_data.csv", &cameras[0], &cameras[1]),
               "pexalSaveStereoPair")) {
        return 1;
    }
    std::printf("cameras saved to %s/stereo_data.csv, cam0_data.csv, cam1_data.csv\n",
                outDir.c_str());

    const unsigned hw = std::thread::hardware_concurrency();
    const auto threads = static_cast<std::uint16_t>(hw == 0 ? 1 : (hw > 256 ? 256 : hw));
    RenderOptionsDesc options{};
    options.render_mode = 1;
    options.total_threads = threads;
    options.geom_workers_per_job = threads;
    options.raster_workers_per_job = threads;
    options.geom_jobs_in_flight = 2;
    options.frame_batch_size = 2;
    options.save_strategy = 0;        // image files
    options.image_format = 4;         // tiff
    options.bit_depth = 8;            // 8-bit samples: the texel values 0 to 255 as they are
    options.scale_strategy = 0;       // values as they are
    options.validate_input_mode = 2;  // check the request and every element
    options.async_save = 1;           // write files while the next image renders
    options.background_value = 0.0;

    std::uint32_t images = 0;
    for (const Variant& v : kVariants) {
        const plate::Plate p =
            plate::makePlate(v.element, v.cells, v.cells, kPlateSide, kPlateSide, placement);
        const std::vector<double> displacements = plate::stretchAndBend(p, kFrames, kStretch, kBow);
        const std::string dir = outDir + "/" + plate::elementName(v.element);
        std::printf("%s plate: %u elements, %u nodes -> %s/\n", plate::elementName(v.element),
                    p.elementCount(), p.nodeCount(), dir.c_str());
        // One call per frame, so that the host can report progress: the call
        // sees a one-frame displacement array and the frame number goes into
        // the file names as plain text.
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            const double* frameDisplacements =
                displacements.data() + std::size_t{f} * p.nodeCount() * 3;
            const MeshDesc mesh = plate::texturedMesh(p, texture, frameDisplacements, 1);
            const std::string nameFormat = "cam{camera}_frame" + std::to_string(f);
            options.output_name_format = nameFormat.c_str();
            const auto start = std::chrono::steady_clock::now();
            if (failed(pexalRaster(&mesh, 1, cameras, 2, &options, dir.c_str(), nullptr),
                       "pexalRaster")) {
                return 1;
            }
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            images += 2;
            // Frames count from 0 here as in the file names (frame 0 is the
            // undeformed plate).
            std::printf("  frame %u (of 0..%u): cam0_frame%u.tiff, cam1_frame%u.tiff in %.1f ms\n",
                        f, kFrames - 1, f, f, took.count());
            std::fflush(stdout);
        }
    }
    std::printf("done: %u tiff images (%u x %u, 8-bit grey) under %s/\n", images, kPixelsX,
                kPixelsY, outDir.c_str());
    return 0;
}
