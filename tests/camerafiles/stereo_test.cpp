/*
 * Checks how stereoCameraNames turns one stereo file name into a pair of per-camera names, keeping
 * the tag that sits between the stereo_data prefix and the four-byte ending.
 */
#include "camerafiles/stereo.h"

#include <gtest/gtest.h>

#include <string>

namespace pexal {
namespace {

TEST(StereoNames, TagBetweenThePrefixAndTheLastFourBytes) {
    const struct {
        const char* stereo;
        const char* cam0;
        bool noRoom;
    } cases[] = {
        {"stereo_data_left.csv", "cam0_data_left.csv", false},
        {"pair.csv", "cam0_data.csv", false},
        {"stereo_data.csv", "cam0_data.csv", false},
        {"Stereo_data_x.csv", "cam0_data.csv", false},
        {"stereo_data_x.txt", "cam0_data_x.csv", false},
        {"stereo_data", "cam0_data.csv", false},
        {"stereo_data1", "", true},
        {"stereo_data123", "", true},
        {"stereo_data1234", "cam0_data.csv", false},
    };
    for (const auto& c : cases) {
        const StereoCameraNames n = stereoCameraNames(c.stereo);
        EXPECT_EQ(n.noRoomForTag, c.noRoom) << c.stereo;
        EXPECT_EQ(n.cam0, c.cam0) << c.stereo;
        // An empty cam0 would make substr(4) throw, so the rows without room for a tag skip the
        // cam1 check.
        if (!c.noRoom) EXPECT_EQ(n.cam1, "cam1" + n.cam0.substr(4)) << c.stereo;
    }
    // The input has 11 + 51 + 4 = 66 bytes and the result 9 + 51 + 4 = 64, so the long tag
    // survives whole.
    EXPECT_EQ(stereoCameraNames("stereo_data" + std::string(51, 't') + ".csv").cam0.size(), 64u);
}

}  // namespace
}  // namespace pexal
