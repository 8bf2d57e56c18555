// The written ppm, bmp and tiff files read back by independent decoders
// (netpbm; tiff through libtiff, row by row to keep 16-bit samples whole),
// sample for sample. 48-bit bmp files (bit depth 16) are left to the
// byte-layout tests: no common decoder accepts that depth.
#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "output/image_encoders.h"
#include "output/image_file.h"
#include "support/open_temp_dir.h"
#include "test_image.h"

namespace pexal {
namespace {

using test::saveEntry;
using TempDir = test::OpenTempDir;
using test::TestImage;

bool haveTool(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return {out, ::pclose(p)};
}

struct Decoded {
    std::string magic;
    std::uint32_t width = 0, height = 0, maxValue = 0;
    std::vector<std::uint32_t> samples;
};

// A plain "P2" or "P3" text as netpbm writes it.
Decoded parsePlain(const std::string& text) {
    Decoded d;
    std::istringstream in(text);
    in >> d.magic >> d.width >> d.height >> d.maxValue;
    std::uint32_t v;
    while (in >> v) d.samples.push_back(v);
    return d;
}

// The decoder pipeline for a file, ending in plain netpbm text.
std::string decoderFor(ImageFormat f, const std::string& file, const std::string& scratch) {
    switch (f) {
        case ImageFormat::Ppm:
            return "pnmtoplainpnm '" + file + "'";
        case ImageFormat::Bmp:
            return "bmptoppm '" + file + "' > '" + scratch + "' && pnmtoplainpnm '" + scratch + "'";
        default:
            return "tifftopnm -byrow '" + file + "' > '" + scratch + "' && pnmtoplainpnm '" +
                   scratch + "'";
    }
}

TEST(Decoders, ReadBackEverySample) {
#ifdef _WIN32
    GTEST_SKIP() << "the decoders are POSIX shell tools (netpbm)";
#endif
    for (const char* tool : {"pnmtoplainpnm", "bmptoppm", "tifftopnm"}) {
        ASSERT_TRUE(haveTool(tool))
            << "the decoder '" << tool << "' is missing: install netpbm (scripts/deps.sh)";
    }
    struct Case {
        const char* what;
        std::uint32_t c, h, w;
        std::vector<double> values;  // sample values already (strategy 0 with a bit depth)
        ImageFormat format;
        int depth;
    };
    const std::vector<double> rgb32 = {0,  10, 20, 30,  40,  255,  // red
                                       1,  2,  3,  4,   5,   6,    // green
                                       99, 98, 97, 200, 128, 7};   // blue
    const std::vector<double> rgb32wide = {0, 1000, 65535, 300, 40000, 255, 1,     2,  3,
                                           4, 5,    6,     9,   8,     7,   60000, 70, 800};
    const Case cases[] = {
        {"ppm 1x1 grey", 1, 1, 1, {77}, ImageFormat::Ppm, 8},
        {"ppm 2x1 grey", 1, 1, 2, {0, 255}, ImageFormat::Ppm, 8},
        {"ppm 3x2 rgb", 3, 2, 3, rgb32, ImageFormat::Ppm, 8},
        {"ppm 3x2 rgb 16 bit", 3, 2, 3, rgb32wide, ImageFormat::Ppm, 16},
        {"ppm 2x1 grey 12 bit", 1, 1, 2, {4095, 1234}, ImageFormat::Ppm, 12},
        {"bmp 1x1 grey", 1, 1, 1, {77}, ImageFormat::Bmp, 8},
        {"bmp 2x1 grey", 1, 1, 2, {0, 255}, ImageFormat::Bmp, 8},
        {"bmp 3x2 rgb", 3, 2, 3, rgb32, ImageFormat::Bmp, 8},
        {"bmp 1x1 rgb", 3, 1, 1, {255, 128, 0}, ImageFormat::Bmp, 8},
        {"tiff 1x1", 1, 1, 1, {77}, ImageFormat::Tiff, 8},
        {"tiff 2x1", 1, 1, 2, {0, 255}, ImageFormat::Tiff, 8},
        {"tiff 3x2", 1, 2, 3, {1, 2, 3, 250, 251, 252}, ImageFormat::Tiff, 8},
        {"tiff 3x2 16 bit", 1, 2, 3, {0, 1, 256, 4660, 40000, 65535}, ImageFormat::Tiff, 16},
        {"tiff 2x1 16 bit", 1, 1, 2, {513, 65534}, ImageFormat::Tiff, 16},
        {"tiff 3x2 rgb shows red", 3, 2, 3, rgb32, ImageFormat::Tiff, 8},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage img(c.c, c.h, c.w, c.values);
        const ImageSaveOptions e = saveEntry(c.format, ScaleStrategy::AsIs, c.depth, c.c);
        ASSERT_EQ(writeImageFile(tmp.dir(), "img", img.view, 0, e), ErrorCode::Ok);
        const std::string file = tmp.file("img" + std::string(imageFormatExtension(c.format)));
        const auto [text, status] =
            run(decoderFor(c.format, file, tmp.file("decoded.pnm")) + " 2>&1");
        ASSERT_EQ(status, 0) << text;
        const Decoded d = parsePlain(text);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.maxValue, (1u << c.depth) - 1);
        // Decoders give grey (P2) or colour (P3) pixels; tiff and one-channel
        // files are grey, showing the group's first channel.
        const std::uint32_t shown = c.format == ImageFormat::Tiff ? 1 : c.c;
        const std::uint32_t per = d.magic == "P3" ? 3 : 1;
        ASSERT_TRUE(d.magic == "P2" || d.magic == "P3") << d.magic;
        ASSERT_EQ(d.samples.size(), std::size_t{c.w} * c.h * per) << text;
        for (std::uint32_t i = 0; i < c.w * c.h; ++i) {
            for (std::uint32_t s = 0; s < per; ++s) {
                const std::uint32_t channel = shown == 1 ? 0 : s;
                EXPECT_EQ(d.samples[i * per + s], c.values[channel * c.w * c.h + i])
                    << "pixel " << i << " sample " << s;
            }
        }
    }
}

}  // namespace
}  // namespace pexal
