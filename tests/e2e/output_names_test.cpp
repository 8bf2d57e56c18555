// Two image files of one request never share a name: a name format that
// would make one file replace another is refused before anything is written,
// at every validate-input mode.
#include <cctype>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/c_errors.h"
#include "e2e/host_scene.h"
#include "pexal/pexal.h"
#include "support/temp_dir.h"

namespace {

using pexal_test::HostScene;
using Names = std::set<std::string>;

using e2e::lastError;

struct NameCase {
    const char* what;
    const char* format;
    std::uint32_t cameras;
    bool fields;        // three-component field saved as it is: three files per image
    const char* error;  // "" when the request renders
    Names files;        // what it writes then
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.what;
}

class OutputNames : public ::testing::TestWithParam<std::tuple<NameCase, std::uint32_t>> {};

TEST_P(OutputNames, EveryFileGetsItsOwnName) {
    const auto& [nc, mode] = GetParam();
    pexal::test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    HostScene s;  // two frames of a nodal field
    std::vector<double> field3;
    if (nc.fields) {
        for (int i = 0; i < 2 * 4 * 3; ++i) field3.push_back(i * 0.1);
        s.mesh.nodal_field = {field3.data(), 2, 4, 3};
        s.options.image_mode = 2;
    }
    s.options.validate_input_mode = mode;
    s.options.image_format = 0;  // csv
    s.options.output_name_format = nc.format;
    s.useCameras(nc.cameras);
    const std::string out = dir.str();
    s.outputDir = out.c_str();
    const int32_t rc = s.call(pexalRaster);
    EXPECT_EQ(lastError(), nc.error);
    EXPECT_EQ(rc, std::string(nc.error).empty() ? 0 : 1);
    EXPECT_EQ(dir.names(), nc.files);
}

const NameCase kNameCases[] = {
    {"two cameras without {camera}", "f{frame}", 2, false, "InvalidOutputNameFormat", {}},
    {"two frames without {frame}", "c{camera}", 1, false, "InvalidOutputNameFormat", {}},
    {"three fields without {field}", "c{camera}_f{frame}", 1, true, "InvalidOutputNameFormat", {}},
    {"one camera needs no {camera}", "f{frame}", 1, false, "", {"f0.csv", "f1.csv"}},
    {"every placeholder",
     "c{camera}_f{frame}",
     2,
     false,
     "",
     {"c0_f0.csv", "c0_f1.csv", "c1_f0.csv", "c1_f1.csv"}},
    {"fields apart",
     "f{frame}-{field}",
     1,
     true,
     "",
     {"f0-0.csv", "f0-1.csv", "f0-2.csv", "f1-0.csv", "f1-1.csv", "f1-2.csv"}},
    // Single-digit values cannot run into each other.
    {"adjacent placeholders of one digit",
     "{camera}{frame}",
     2,
     false,
     "",
     {"00.csv", "01.csv", "10.csv", "11.csv"}},
};

INSTANTIATE_TEST_SUITE_P(Request, OutputNames,
                         ::testing::Combine(::testing::ValuesIn(kNameCases),
                                            ::testing::Values(0u, 1u, 2u)),
                         [](const auto& info) {
                             std::string n = std::get<0>(info.param).what;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + "_mode" + std::to_string(std::get<1>(info.param));
                         });

// Twelve cameras and twelve frames with "cam{camera}{frame}" would write
// camera 1, frame 11 and camera 11, frame 1 to one file: refused.
TEST(OutputNames, PlaceholdersThatRunIntoEachOtherAreRefused) {
    pexal::test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    HostScene s;
    s.displacements.assign(12 * 4 * 3, 0.0);
    s.mesh.displacements = {s.displacements.data(), 12, 4, 3};
    s.useFunction(3, 0);  // a constant: no per-frame field
    s.options.output_name_format = "cam{camera}{frame}";
    s.useCameras(12);
    const std::string out = dir.str();
    s.outputDir = out.c_str();
    EXPECT_EQ(s.call(pexalRaster), 1);
    EXPECT_EQ(lastError(), "InvalidOutputNameFormat");
    EXPECT_TRUE(dir.names().empty());
    // A fixed width or a separator makes the names readable again.
    for (const char* format : {"cam{camera:02}{frame}", "cam{camera}_{frame}"}) {
        pexal::test::TempDir again;
        ASSERT_TRUE(again.ok());
        const std::string path = again.str();
        s.outputDir = path.c_str();
        s.options.output_name_format = format;
        EXPECT_EQ(s.call(pexalRaster), 0) << format << ": " << lastError();
        EXPECT_EQ(again.names().size(), 144u) << format;
    }
}

}  // namespace

namespace {

// A bit depth the image format cannot store fails before anything renders:
// neither a file nor the memory output is touched.
TEST(ImageFiles, UnstorableBitDepthFailsBeforeRendering) {
    struct Row {
        std::uint32_t format, bitDepth;
        const char* error;
    };
    const Row rows[] = {{4, 12, "InvalidBits"},
                        {3, 10, "InvalidBits"},
                        {2, 17, "InvalidBits"},
                        {0, 32, "InvalidBits"},
                        {4, 16, ""},
                        {1, 200, ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.format) + "/" + std::to_string(r.bitDepth));
        pexal::test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        HostScene s;
        s.useMemoryOutput();
        s.options.save_strategy = 2;
        s.options.image_format = r.format;
        s.options.bit_depth = r.bitDepth;
        s.options.validate_input_mode = 0;
        s.options.background_value = 7.0;
        const std::string out = dir.str();
        s.outputDir = out.c_str();
        s.output.assign(s.output.size(), -3.0);
        s.call(pexalRaster);
        EXPECT_EQ(lastError(), r.error);
        if (std::string(r.error).empty()) {
            EXPECT_EQ(dir.names().size(), 2u);  // two frames
        } else {
            EXPECT_TRUE(dir.names().empty());
            for (double v : s.output) ASSERT_EQ(v, -3.0);
        }
    }
}

}  // namespace
