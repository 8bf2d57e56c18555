// The scalar arguments and the coordinate array of the placement exports, as
// fuzz_placement reads them after a request (request_case.h).
#pragma once

#include <cstdint>

#include "fuzz_codec.h"
#include "request_case.h"

namespace pexal_fuzz {

// The scalar arguments of the placement exports.
struct PlacementCase {
    std::uint8_t nullFlags = 0;  // bit 0 meshes, 1 coords record, 2 results, 3 camera
    double target[3] = {};
    double azimuth = 0, elevation = 0, distance = 0, separation = 0, centreAzimuth = 0;
    double point[3] = {};
    std::uint32_t pixels[2] = {};
    double pixelSize[2] = {};
    double focal = 0;
    double angles[3] = {};
    double border = 0;
    std::uint32_t fitMode = 0;
    double fovValue = 0;
    ArrayCase coords;
};

template <class IO>
void placementCodec(IO& io, PlacementCase& p) {
    io.u8(p.nullFlags);
    for (double& v : p.target) io.real(v);
    for (double* v : {&p.azimuth, &p.elevation, &p.distance, &p.separation, &p.centreAzimuth})
        io.real(*v);
    for (double& v : p.point) io.real(v);
    io.extent(p.pixels[0]);
    io.extent(p.pixels[1]);
    for (double& v : p.pixelSize) io.real(v);
    io.real(p.focal);
    for (double& v : p.angles) io.real(v);
    io.real(p.border);
    enum8(io, p.fitMode);
    io.real(p.fovValue);
    arrayCodec(io, p.coords, 2, Elem::F64);
}

}  // namespace pexal_fuzz
