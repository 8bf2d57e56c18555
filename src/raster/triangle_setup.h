// Exact fixed-point coverage setup of an optimised 3-node triangle: vertices
// snapped to 16.16 fixed point, edge functions at the first sample of the
// element's sample box and their per-column and per-row steps, with a proof
// that every edge value the caller forms over the box fits in 64 bits. When
// that cannot be done the record comes back invalid (all zero) and the caller
// covers the element with its floating-point loop.
#pragma once

#include <cstdint>

namespace pexal {

struct TriangleSetup {
    // E0 (edge vertex 1 -> 2), E1 (2 -> 0), E2 (0 -> 1) at the first sample, in
    // units of 2^-32 square pixels, oriented so that E_i / area is the
    // barycentric weight of vertex i whatever the winding.
    std::int64_t edge[3];
    std::int64_t stepX[3];       // change of E_i from one sample column to the next
    std::int64_t stepY[3];       // change of E_i from one sample row to the next
    std::int64_t area;           // E0 + E1 + E2, twice the area, always > 0
    double invArea;              // 1 / area
    std::int64_t tolerance;      // a sample is inside when every E_i >= -tolerance
    std::uint64_t subpixelStep;  // g = 65536 / S, the sample spacing in units
    std::uint8_t valid;          // 0: every field is zero, use the floating-point loop
};

// Vertices (x[i], y[i]) in image pixels; S sub-samples per pixel side;
// (firstColumn, firstRow) the image sub-pixel column and row of the box's first
// sample; lastColumnOffset and lastRowOffset the largest sample offsets from it
// that the caller will evaluate (the padded lanes of the last octet included).
TriangleSetup setupTriangleFixed(const double x[3], const double y[3], std::uint32_t S,
                                 std::int32_t firstColumn, std::int32_t firstRow,
                                 std::uint32_t lastColumnOffset,
                                 std::uint32_t lastRowOffset) noexcept;

}  // namespace pexal
