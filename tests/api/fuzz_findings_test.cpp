// Requests the fuzz target fuzz_request found answered with an unclear error
// or worse, minimised to the host scene plus the fields that matter, run
// through pexalRaster at every validate-input mode.
#include <array>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/host_scene.h"
#include "pexal/pexal.h"

namespace pexal {
namespace {

using pexal_test::HostScene;

struct Finding {
    const char* what;
    void (*mutate)(HostScene&);
    std::array<const char*, 3> expected;  // by validate-input mode 0, 1, 2; "" success
};

void PrintTo(const Finding& f, std::ostream* os) {
    *os << f.what;
}

std::string lastError() {
    char text[128] = {};
    pexalGetLastError(text, sizeof text);
    return text;
}

class FuzzFindings : public ::testing::TestWithParam<Finding> {};

TEST_P(FuzzFindings, EveryModeAnswersWithItsName) {
    for (std::uint32_t mode = 0; mode < 3; ++mode) {
        HostScene s;
        s.useMemoryOutput();
        GetParam().mutate(s);
        s.options.validate_input_mode = mode;
        const int32_t rc = s.call(pexalRaster);
        const std::string expected = GetParam().expected[mode];
        EXPECT_EQ(rc, expected.empty() ? 0 : 1) << "mode " << mode;
        EXPECT_EQ(lastError(), expected) << "mode " << mode;
    }
}

// The stripe buffer cuts the sub-pixel rows into stripes; a stripe height
// that splits a pixel's rows left the raster stage at mode 0 with tiles it
// refused ("Unexpected").
const Finding kFindings[] = {
    {"stripe height 29 with 2 sub-samples",
     [](HostScene& s) {
         s.options.buffer_mode = 2;
         s.options.global_subpx_stripe_size_min = 29;
     },
     {"GlobalSubpxStripeSizeNotAligned", "GlobalSubpxStripeSizeNotAligned",
      "GlobalSubpxStripeSizeNotAligned"}},
    {"stripe override 53 with 4 sub-samples",
     [](HostScene& s) {
         s.options.buffer_mode = 2;
         s.options.global_subpx_stripe_size_min = 3;
         s.options.global_subpx_stripe_size_override = 53;
         s.camera.sub_sample = 4;
     },
     {"GlobalSubpxStripeSizeNotAligned", "GlobalSubpxStripeSizeNotAligned",
      "GlobalSubpxStripeSizeNotAligned"}},
    {"stripe height 3 with sub-sampling 0, which renders as 2 at mode 0",
     [](HostScene& s) {
         s.options.buffer_mode = 2;
         s.options.global_subpx_stripe_size_min = 3;
         s.camera.sub_sample = 0;
     },
     {"GlobalSubpxStripeSizeNotAligned", "InvalidCameraSubSample", "InvalidCameraSubSample"}},
    {"aligned stripe height 4 renders",
     [](HostScene& s) {
         s.options.buffer_mode = 2;
         s.options.global_subpx_stripe_size_min = 4;
     },
     {"", "", ""}},
};
INSTANTIATE_TEST_SUITE_P(Request, FuzzFindings, ::testing::ValuesIn(kFindings));

}  // namespace
}  // namespace pexal
