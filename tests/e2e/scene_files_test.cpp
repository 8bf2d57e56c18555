// Image files of the example's scenes, through the exported functions: each
// file holds the memory output of its camera and frame after the format's
// conversion, an independent reader (ImageMagick) reads the tiff files the
// same way, and a second run writes the same bytes.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/scene_fixture.h"

namespace {

using namespace scene_test;

// One decoded file: the first channel of every pixel, row 0 first.
struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Doubles hold the integer samples of 8 and 16 bits exactly as well as the values of fimg and
    // csv, so one comparison serves every reader.
    std::vector<double> samples;
    std::string error;  // empty when the file decoded
};

// Starts at the highest byte and shifts the lower ones in, so the bytes 2A 00 give 42. The cast to
// unsigned char keeps bytes from 128 up from being sign-extended over the others. Nothing here
// checks `at + bytes` against the size, so the caller has to, and `bytes` may be at most 4.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Baseline little-endian tiff, one uncompressed strip, one sample per pixel,
// 8 or 16 bits, read through its directory.
Decoded readTiff(const std::string& b) {
    Decoded d;
    // The size test comes first because `le` would otherwise index past the end of a short or
    // empty file.
    if (b.size() < 8 || b.compare(0, 2, "II") != 0 || le(b, 2, 2) != 42) {
        d.error = "not a little-endian tiff";
        return d;
    }
    const std::uint32_t ifd = le(b, 4, 4);
    if (ifd + 2 > b.size()) {
        d.error = "directory outside the file";
        return d;
    }
    std::uint32_t bits = 0, offset = 0, bytes = 0, spp = 0, compression = 0;
    const std::uint32_t entries = le(b, ifd, 2);
    // A directory entry takes 12 bytes: tag, type, count and value. The second condition ends the
    // loop at the last entry that lies wholly inside the file, whatever count the directory
    // claims.
    for (std::uint32_t e = 0; e < entries && ifd + 2 + 12 * (e + 1) <= b.size(); ++e) {
        const std::size_t at = ifd + 2 + 12 * e;
        const std::uint32_t tag = le(b, at, 2), type = le(b, at + 2, 2);
        // Type 3 is a 16-bit number, which fills only the first two bytes of the value field. The
        // count is not read: with a single strip and a single sample per pixel, the values used
        // here stand in the entry itself.
        const std::uint32_t value = type == 3 ? le(b, at + 8, 2) : le(b, at + 8, 4);
        if (tag == 256) d.width = value;
        if (tag == 257) d.height = value;
        if (tag == 258) bits = value;
        if (tag == 259) compression = value;
        if (tag == 273) offset = value;
        if (tag == 277) spp = value;
        if (tag == 279) bytes = value;
    }
    const std::uint32_t s = bits == 16 ? 2 : 1;
    // A tag absent from the directory has left its variable at 0 and fails here. The products are
    // widened to 64 bits so that large dimensions can't wrap round to a matching size. A 64 x 48
    // plane of 16 bits needs 64 * 48 * 2 = 6144 bytes. Passing this test is what keeps the sample
    // loop inside the string.
    if (compression != 1 || spp != 1 || (bits != 8 && bits != 16) ||
        bytes != std::uint64_t{d.width} * d.height * s ||
        offset + std::uint64_t{bytes} > b.size()) {
        d.error = "unexpected tiff directory";
        return d;
    }
    for (std::uint32_t i = 0; i < d.width * d.height; ++i)
        d.samples.push_back(le(b, offset + i * s, s));
    return d;
}

// Uncompressed bottom-up bmp of 24 or 48 bits; grey pixels expected.
Decoded readBmp(const std::string& b) {
    Decoded d;
    if (b.size() < 54 || b.compare(0, 2, "BM") != 0) {
        d.error = "not a bmp";
        return d;
    }
    // A positive height means bottom-up rows. The negative height of a top-down file would be read
    // as a huge unsigned number and fail the size test below.
    d.width = le(b, 18, 4);
    d.height = le(b, 22, 4);
    // Bytes per channel. Any depth other than 48 is taken as 24 bits, and the exact size test then
    // has to confirm it.
    const std::uint32_t s = le(b, 28, 2) == 48 ? 2 : 1;
    // Bmp rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and are
    // stored in 16, while 64 pixels take 192 and need no padding.
    const std::uint32_t row = (3 * s * d.width + 3) / 4 * 4;
    if (le(b, 10, 4) != 54 || b.size() != 54 + std::uint64_t{row} * d.height) {
        d.error = "unexpected bmp layout";
        return d;
    }
    d.samples.assign(std::size_t{d.width} * d.height, 0.0);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        // The file's first row is the lowest of the image. With 48 rows, y = 0 is read from file
        // row 47, so the samples come out row 0 first like those of the other readers.
        const std::size_t rowAt = 54 + std::size_t{d.height - 1 - y} * row;
        for (std::uint32_t x = 0; x < d.width; ++x) {
            const std::size_t at = rowAt + std::size_t{x} * 3 * s;
            const std::uint32_t blue = le(b, at, s), green = le(b, at + s, s),
                                red = le(b, at + 2 * s, s);
            // Decoding goes on after a coloured pixel; the error text alone makes the test fail.
            if (blue != red || green != red) d.error = "a pixel is not grey";
            d.samples[std::size_t{y} * d.width + x] = red;
        }
    }
    return d;
}

// Plain-text "P3" ppm, grey pixels expected.
Decoded readPpm(const std::string& b) {
    Decoded d;
    const char* p = b.data();
    const char* end = p + b.size();
    // Reads the next number and moves the shared cursor `p` past it. Blanks are skipped by hand
    // because `from_chars` accepts none in front of a number. At the end of the text the range is
    // empty, which gives false.
    const auto number = [&](std::uint32_t& v) {
        while (p < end && (*p == ' ' || *p == '\n')) ++p;
        const auto r = std::from_chars(p, end, v);
        p = r.ptr;
        return r.ec == std::errc();
    };
    std::uint32_t maxValue = 0;
    if (b.compare(0, 3, "P3\n") != 0) {
        d.error = "not a P3 ppm";
        return d;
    }
    p += 3;
    // The calls run left to right and stop at the first failure. The maximum has to be consumed
    // too, so that the cursor stands before the first sample.
    if (!number(d.width) || !number(d.height) || !number(maxValue)) {
        d.error = "bad ppm header";
        return d;
    }
    for (std::uint32_t i = 0; i < d.width * d.height; ++i) {
        std::uint32_t r = 0, g = 0, bl = 0;
        if (!number(r) || !number(g) || !number(bl)) {
            d.error = "ppm ends early";
            return d;
        }
        if (r != g || g != bl) d.error = "a pixel is not grey";
        d.samples.push_back(r);
    }
    return d;
}

// "FIMG\n", "W H C\n", then the doubles.
Decoded readFimg(const std::string& b) {
    Decoded d;
    // The search starts behind the newline of "FIMG\n" and finds the end of the size line. For a
    // text shorter than 5 characters it gives npos, so the pointers below are not formed.
    const std::size_t line = b.find('\n', 5);
    std::uint32_t channels = 0;
    if (b.compare(0, 5, "FIMG\n") != 0 || line == std::string::npos) {
        d.error = "not a fimg";
        return d;
    }
    const char* p = b.data() + 5;
    // Each `+ 1` steps over the single blank between two numbers of the size line.
    p = std::from_chars(p, b.data() + line, d.width).ptr + 1;
    p = std::from_chars(p, b.data() + line, d.height).ptr + 1;
    std::from_chars(p, b.data() + line, channels);
    // The exact size keeps the copy below within the string: 64 x 48 doubles are 24576 bytes after
    // the header.
    if (channels != 1 || b.size() != line + 1 + 8 * std::size_t{d.width} * d.height) {
        d.error = "unexpected fimg size";
        return d;
    }
    d.samples.resize(std::size_t{d.width} * d.height);
    // The bytes are copied and not read through a double pointer, since the data follows a text
    // header of varying length and may be unaligned. This takes the file's byte order to be that
    // of the machine running the test.
    std::memcpy(d.samples.data(), b.data() + line + 1, d.samples.size() * sizeof(double));
    return d;
}

// Comma-separated rows of shortest round-trip numbers.
Decoded readCsv(const std::string& b) {
    Decoded d;
    const char* p = b.data();
    const char* end = p + b.size();
    std::uint32_t columns = 0;
    while (p < end) {
        double v = 0.0;
        const auto r = std::from_chars(p, end, v);
        // A number must be followed by a separator, so the last row needs its newline too. The
        // test for `end` also makes reading `*r.ptr` below valid.
        if (r.ec != std::errc() || r.ptr == end) {
            d.error = "bad csv number";
            return d;
        }
        d.samples.push_back(v);
        ++columns;
        p = r.ptr + 1;
        if (*r.ptr == '\n') {
            // The first row sets the width and later rows are measured against it: "1,2\n3\n"
            // gives width 2 and then a ragged second row.
            if (d.width == 0) d.width = columns;
            if (columns != d.width) d.error = "ragged csv";
            columns = 0;
            ++d.height;
        } else if (*r.ptr != ',') {
            d.error = "bad csv separator";
            return d;
        }
    }
    return d;
}

// One output format with its conversion of a rendered value, given the
// plane's own minimum and maximum.
struct FileFormat {
    const char* name;
    std::uint32_t format;
    const char* extension;
    std::uint32_t bitDepth;
    // In the table below, 0 keeps the values, 1 stretches the plane's own range and 2 stretches
    // the range from rangeMin to rangeMax.
    std::uint32_t scaleStrategy;
    double rangeMin, rangeMax;
    Decoded (*read)(const std::string&);
    // Gives the number `read` should return for a rendered value `v`. It is a plain function
    // pointer, so the lambdas in the table can't capture anything.
    double (*expected)(double v, double low, double high);
};

// Clamps to 0 to m before rounding, and halves go away from zero: with m = 255, 300.2 gives 255,
// -4 gives 0 and 127.5 gives 128.
double clampRound(double x, double m) {
    return std::round(std::max(std::min(x, m), 0.0));
}

// The bounds of the bmp entry stand twice, as range options and as 20 and 210 = 230 - 20 in its
// lambda, and must change together. There 125 gives 105 / 210 * 255 = 127.5, hence 128.
const FileFormat kFormats[] = {
    {"fimg", 1, ".fimg", 0, 0, 0, 0, readFimg, [](double v, double, double) { return v; }},
    {"csv", 0, ".csv", 0, 0, 0, 0, readCsv, [](double v, double, double) { return v; }},
    {"tiff 8 bits as they are", 4, ".tiff", 8, 0, 0, 0, readTiff,
     [](double v, double, double) { return clampRound(v, 255.0); }},
    {"tiff 16 bits over its own range", 4, ".tiff", 16, 1, 0, 0, readTiff,
     [](double v, double low, double high) {
         // A flat plane would divide 0 by 0; a span of 1 maps it to 0 instead. With a range of 20
         // to 220, the value 120 gives 0.5 * 65535 = 32767.5, hence 32768.
         const double span = low < high ? high - low : 1.0;
         return clampRound((v - low) / span * 65535.0, 65535.0);
     }},
    {"bmp over given bounds", 3, ".bmp", 0, 2, 20.0, 230.0, readBmp,
     [](double v, double, double) { return clampRound((v - 20.0) / 210.0 * 255.0, 255.0); }},
    {"ppm with 8 bits", 2, ".ppm", 8, 0, 0, 0, readPpm,
     [](double v, double, double) { return clampRound(v, 255.0); }},
};

// The name a file gets when the options set no name format, for example "cam1_frame2_field0.tiff",
// with numbers that are not padded.
std::string fileName(std::uint32_t camera, std::uint32_t frame, const char* extension) {
    return "cam" + std::to_string(camera) + "_frame" + std::to_string(frame) + "_field0" +
           extension;
}

class SceneFiles : public ::testing::TestWithParam<SceneSetup> {};

TEST_P(SceneFiles, FilesHoldTheMemoryOutputAfterConversion) {
    const Scene scene(GetParam());
    const std::size_t plane = std::size_t{kHeight} * kWidth;
    for (const FileFormat& ff : kFormats) {
        SCOPED_TRACE(ff.name);
        RenderOptionsDesc o = baseOptions();
        // Files and memory come from one render, so each file is compared with the very values it
        // was made from.
        o.save_strategy = 2;
        o.image_format = ff.format;
        o.bit_depth = ff.bitDepth;
        o.scale_strategy = ff.scaleStrategy;
        o.range_min = ff.rangeMin;
        o.range_max = ff.rangeMax;
        // A new directory for each format, so that the count of files below covers this format
        // alone.
        TempDir dir;
        const std::vector<double> image = render(scene, o, dir.str().c_str());
        EXPECT_EQ(readTree(dir.path()).size(), std::size_t{kCameras} * kFrames);
        for (std::uint32_t c = 0; c < kCameras; ++c) {
            for (std::uint32_t f = 0; f < kFrames; ++f) {
                const std::string name = fileName(c, f, ff.extension);
                SCOPED_TRACE(name);
                const Decoded d = ff.read(readFile(dir.path() / name));
                // These assertions end the test before the loop below indexes `d.samples`, which
                // has `plane` elements only if the file decoded with the expected dimensions.
                ASSERT_EQ(d.error, "");
                ASSERT_EQ(d.width, kWidth);
                ASSERT_EQ(d.height, kHeight);
                // The image is ordered by camera, then frame: camera 1, frame 2 is plane 1 * 3 + 2
                // = 5.
                const double* p = image.data() + (std::size_t{c} * kFrames + f) * plane;
                // The range is taken from this plane and not from the whole image, because each
                // file is scaled on its own.
                const double low = *std::min_element(p, p + plane);
                const double high = *std::max_element(p, p + plane);
                std::size_t differ = 0;
                for (std::size_t i = 0; i < plane; ++i) {
                    const double want = ff.expected(p[i], low, high);
                    // Compares bits, which is stricter than ==: 0.0 and -0.0 count as different.
                    // Counting yields one failure per file and not one per pixel.
                    differ += std::memcmp(&want, &d.samples[i], sizeof want) != 0 ? 1 : 0;
                }
                EXPECT_EQ(differ, 0u);
            }
        }
    }
}

TEST_P(SceneFiles, ASecondRunWritesTheSameBytes) {
    const Scene scene(GetParam());
    RenderOptionsDesc o = baseOptions();
    o.save_strategy = 0;
    o.output_name_format = "plate_{camera}_{frame:03}";
    TempDir first, second;
    ASSERT_EQ(
        pexalRaster(&scene.mesh, 1, scene.cameras, kCameras, &o, first.str().c_str(), nullptr), 0)
        << lastError();
    const auto files = readTree(first.path());
    ASSERT_EQ(files.size(), std::size_t{kCameras} * kFrames);
    // Camera 1 and frame 2 under the name format above, where ":03" pads the frame to three
    // digits.
    EXPECT_EQ(files.count("plate_1_002.tiff"), 1u);

    // The same request into the same directory replaces the files with the
    // same bytes; a run with other threads and the saver into another
    // directory writes them too.
    ASSERT_EQ(
        pexalRaster(&scene.mesh, 1, scene.cameras, kCameras, &o, first.str().c_str(), nullptr), 0)
        << lastError();
    EXPECT_TRUE(readTree(first.path()) == files);
    // Only the threads, the render mode and the saver change from here on; an option that affects
    // the pixels or the names would make the last comparison fail.
    o.total_threads = 6;
    o.raster_workers_per_job = 3;
    o.render_mode = 1;
    o.async_save = 1;
    ASSERT_EQ(
        pexalRaster(&scene.mesh, 1, scene.cameras, kCameras, &o, second.str().c_str(), nullptr), 0)
        << lastError();
    EXPECT_TRUE(readTree(second.path()) == files);
}

// GoogleTest builds the test names from the scene names, so these must be unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneFiles, ::testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

// Binary "P5" pgm as ImageMagick writes it: the samples, row 0 first.
Decoded readPgm(const std::string& b) {
    Decoded d;
    const char* p = b.data();
    const char* end = p + b.size();
    std::uint32_t maxValue = 0;
    const auto number = [&](std::uint32_t& v) {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
        const auto r = std::from_chars(p, end, v);
        p = r.ptr;
        return r.ec == std::errc();
    };
    if (b.compare(0, 2, "P5") != 0) {
        d.error = "not a binary pgm";
        return d;
    }
    p += 2;
    // A maximum of 255 means one byte per sample, which the size test and the loop below rely on;
    // above 255 a pgm stores two.
    if (!number(d.width) || !number(d.height) || !number(maxValue) || maxValue != 255) {
        d.error = "unexpected pgm header";
        return d;
    }
    ++p;  // the one white-space byte after the header
    if (static_cast<std::size_t>(end - p) != std::size_t{d.width} * d.height) {
        d.error = "unexpected pgm size";
        return d;
    }
    // Without the cast, a sample of 200 would become -56 where char is signed.
    for (; p < end; ++p) d.samples.push_back(static_cast<unsigned char>(*p));
    return d;
}

// The 8-bit tiff files open in ImageMagick, which finds in them the memory
// output rounded to 0 to 255: the speckled plate on the background.
TEST(SceneFilesImageMagick, ReadsTheTiffFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "ImageMagick runs here as a POSIX shell tool";
#endif
    const char* convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert)) GTEST_SKIP() << "ImageMagick is not installed";
    // Entry 4 is "quad8", a textured plate with plain optics; reordering kScenes changes the scene
    // used here.
    const Scene scene(kScenes[4]);
    RenderOptionsDesc o = baseOptions();
    o.save_strategy = 2;
    TempDir dir;
    const std::vector<double> image = render(scene, o, dir.str().c_str());
    const std::size_t plane = std::size_t{kHeight} * kWidth;
    for (std::uint32_t c = 0; c < kCameras; ++c) {
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            const std::string name = fileName(c, f, ".tiff");
            SCOPED_TRACE(name);
            const std::filesystem::path tiff = dir.path() / name;
            const std::filesystem::path pgm = dir.path() / (name + ".pgm");
            // The quotes keep blanks in the paths from splitting the arguments. `-depth 8` asks
            // for the one-byte samples readPgm accepts, and the "pgm:" prefix sets the output
            // format.
            const std::string command = std::string(convert) + " '" + tiff.string() +
                                        "' -depth 8 'pgm:" + pgm.string() + "' 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            const Decoded d = readPgm(readFile(pgm));
            ASSERT_EQ(d.error, "");
            ASSERT_EQ(d.width, kWidth);
            ASSERT_EQ(d.height, kHeight);
            const double* p = image.data() + (std::size_t{c} * kFrames + f) * plane;
            std::size_t differ = 0;
            for (std::size_t i = 0; i < plane; ++i) {
                // Both sides are whole numbers, so comparing the doubles with != is exact.
                differ += d.samples[i] != clampRound(p[i], 255.0) ? 1 : 0;
            }
            EXPECT_EQ(differ, 0u);
        }
    }
}

}  // namespace
