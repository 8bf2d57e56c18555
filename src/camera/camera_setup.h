// Building and releasing the per-camera work records of a render call.
//
// The sub-pixel centre tables of map modes 0 (every sub-pixel) and 2 (every
// pixel with its 2 x 2 derivatives) are never read by the render: the tile
// rasterisers compute their centres per tile. What the tables decide is
// whether the camera's lens can be inverted over the whole image, so the
// setup undistorts every entry exactly as the tables would be filled and
// fails the render on the first failing entry, but keeps no table: the
// record's two table fields are empty views. The size limit of the tables
// (2^29 elements) still applies.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/camera_model.h"
#include "core/result.h"

namespace pexal {

class CameraSampleGrid;

// The complete work record of one camera: the copies and derived geometry,
// S (2 for a camera sub-sample of 0), the point-spread block, and the check
// that the lens can be inverted at every table entry of the camera's map
// mode. Errors: "OutOfMemory" (a table of 2^29 elements or more, a kernel
// too large or an allocation failure), "SingularJac", "DistortionInvFailed",
// "MissingPolynomialMap"; on failure nothing stays allocated. A successful
// record owns its kernels until releaseCameraTables.
Result<CameraWorkRecord> buildCameraWorkRecord(const CameraModel& camera) noexcept;

// buildCameraWorkRecord without the inversion check, for a caller that runs
// checkCentreRows itself (for instance split over threads). The caller must
// call releaseCameraTables on the record also when the check fails.
Result<CameraWorkRecord> prepareCameraWorkRecord(const CameraModel& camera) noexcept;

// Rows the inversion check walks: S x H sub-pixel rows in map mode 0, H pixel
// rows in map mode 2, 0 in map mode 1 and for an identity lens.
std::uint32_t centreCheckRowCount(const CameraWorkRecord& record) noexcept;

// True when checkCentreRows inverts the camera's sub-pixel centres
// themselves (map mode 0 with a lens that is not the identity), so that a
// kept grid can take them.
bool checkKeepsCentres(const CameraWorkRecord& record) noexcept;

// Undistorts the table entries of rows [first, end) (end clamped to the row
// count) in row-major order and returns the first failure. Map mode 0 gives
// each sub-pixel centre the single-point result (computed eight lanes at a
// time and redone point by point in an octet that fails, so the error is the
// one of the first failing centre); map mode 2 makes the five eight-lane
// calls per batch of pixels at the centre and 0.25 pixel to either side
// along x and y. Ranges are independent: a caller that splits the rows keeps
// the error of the lowest failing range. Read-only on the record; allocates
// nothing.
//
// The values are discarded, except in map mode 0 with `keep`: these are the
// camera's sub-pixel centres, which the tiles would invert again, so they
// are stored in the camera's kept grid (rows [first, end) of it; an octet
// the eight-lane inversion fails, although each of its centres passes
// alone, fails its cells there). The caller publishes the grid once every
// row has passed.
ErrorCode checkCentreRows(const CameraWorkRecord& record, std::uint32_t first, std::uint32_t end,
                          CameraSampleGrid* keep = nullptr) noexcept;

// Frees the record's kernels (each when its length is not 0) and table data,
// and leaves the released fields empty, so a second call frees nothing.
void releaseCameraTables(CameraWorkRecord& record) noexcept;

}  // namespace pexal
