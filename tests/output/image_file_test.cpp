/*
 * Exercises the path from an image to named files in a real temporary directory: one image or
 * plane at a time, then whole frames split into channel groups and saved under a name pattern.
 * File contents are compared with the in-memory encoding or with literal text, and the directory
 * listing is compared as a set, so leftover temporary files show up too. The failure cases provoke
 * errors through bad names and options, a lowered file size limit, directories in the way and
 * symbolic links. They check that existing files survive and that refused jobs create nothing. The
 * last test lets several threads write the same name at once.
 */
#include "output/image_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "output/image_encoders.h"
#include "support/open_temp_dir.h"
#include "test_image.h"

namespace pexal {
namespace {

using test::saveEntry;
using TempDir = test::OpenTempDir;
using test::TestImage;

using Names = std::set<std::string>;

// Gives the reference bytes for a file. The file tests thus check only that the bytes arrive
// intact; whether the encoding itself is right is not decided here.
std::string encoded(const NdArray& image, std::uint32_t first, const ImageSaveOptions& e) {
    Result<std::string> r = encodeImageToString(image, first, e);
    EXPECT_TRUE(r.ok());
    return r.value;
}

TEST(WriteImageFile, WritesTheEncodedBytesUnderNamePlusExtension) {
    TempDir tmp;
    TestImage img(3, 2, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    struct Case {
        ImageFormat format;
        const char* file;
    };
    for (const Case c : {Case{ImageFormat::Csv, "m.csv"}, Case{ImageFormat::Fimg, "m.fimg"},
                         Case{ImageFormat::Ppm, "m.ppm"}, Case{ImageFormat::Bmp, "m.bmp"},
                         Case{ImageFormat::Tiff, "m.tiff"}}) {
        SCOPED_TRACE(c.file);
        const ImageSaveOptions e = saveEntry(c.format, ScaleStrategy::OwnMinMax, -1, 3);
        ASSERT_EQ(writeImageFile(tmp.dir(), "m", img.view, 0, e), ErrorCode::Ok);
        EXPECT_EQ(tmp.read(c.file), encoded(img.view, 0, e));
    }
    // The comparison covers the full listing, so a temporary file left over from any of the five
    // writes would fail it.
    EXPECT_EQ(tmp.names(), (Names{"m.csv", "m.fimg", "m.ppm", "m.bmp", "m.tiff"}));

    // One plane, as the statistics report writes its maps.
    const double plane[6] = {4, 2, 0, 1, 3, 5};
    const ImageSaveOptions bmp = saveEntry(ImageFormat::Bmp, ScaleStrategy::OwnMinMax, 8);
    // The plane's size is passed as width 3, height 2, whereas TestImage below takes channels,
    // height, width. Swapping the two would still read six values but would write a different
    // header and different rows.
    ASSERT_EQ(writePlaneFile(tmp.dir(), "map", plane, 3, 2, bmp), ErrorCode::Ok);
    TestImage same(1, 2, 3, {4, 2, 0, 1, 3, 5});
    EXPECT_EQ(tmp.read("map.bmp"), encoded(same.view, 0, bmp));
}

TEST(WriteImageFile, RefusesBeforeCreatingAnything) {
    TempDir tmp;
    TestImage img(1, 1, 1, {1});
    const ImageSaveOptions csv = saveEntry(ImageFormat::Csv);
    struct Case {
        std::string base;
        ImageSaveOptions entry;
        std::uint32_t first;
        ErrorCode expected;
    };
    // The limit of 1024 bytes applies to the name with its extension, so 1021 characters plus
    // ".csv" is one too many. Separators, a parent step, an absolute path and a drive-style colon
    // are refused on every platform, not just where they have a meaning. The last row asks for
    // channel 1 of a one-channel image.
    const Case cases[] = {
        {std::string(1021, 'n'), csv, 0, ErrorCode::NoSpaceLeft},  // 1025 with ".csv"
        {std::string(1024, 'n'), csv, 0, ErrorCode::NoSpaceLeft},
        {"sub/name", csv, 0, ErrorCode::BadPathName},
        {"../name", csv, 0, ErrorCode::BadPathName},
        {"/etc/name", csv, 0, ErrorCode::BadPathName},
        {"c:name", csv, 0, ErrorCode::BadPathName},
        {"ok", saveEntry(ImageFormat::Tiff, ScaleStrategy::AsIs, 4), 0, ErrorCode::InvalidBits},
        {"ok", saveEntry(ImageFormat::Bmp, ScaleStrategy::AsIs, 0), 0, ErrorCode::InvalidBits},
        {"ok", saveEntry(static_cast<ImageFormat>(9)), 0, ErrorCode::InvalidImageFormat},
        {"ok", csv, 1, ErrorCode::InvalidImageSaveOpts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.substr(0, 20));
        EXPECT_EQ(writeImageFile(tmp.dir(), c.base, img.view, c.first, c.entry), c.expected);
    }
    // This has to come before the 1020-character attempt below, which may create a file where the
    // system accepts such a name. Many file systems stop at 255 bytes, so that attempt is only
    // required not to fail with our own length error.
    EXPECT_TRUE(tmp.names().empty());
    // 1020 bytes and ".csv" fit exactly; the system may still refuse so long a name.
    const ErrorCode fits = writeImageFile(tmp.dir(), std::string(1020, 'n'), img.view, 0, csv);
    EXPECT_NE(fits, ErrorCode::NoSpaceLeft);
}

#ifndef _WIN32
// Lowers the file size limit for one scope; writes past it fail with EFBIG.
class FileSizeLimit {
  public:
    // Exceeding the limit raises SIGXFSZ, which by default ends the process; ignoring it turns the
    // event into a failed write. Only the soft limit is lowered, because an unprivileged process
    // may raise that again up to the hard limit, and the destructor relies on this. The limit
    // holds for the whole process, so other threads' file writes fall under it as well.
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

  private:
    // The limits in force before the scope began, put back by the destructor.
    rlimit saved_{};
};
#endif

TEST(WriteImageFile, AFailedWriteLeavesTheOldFileWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "no per-process file size limit on Windows";
#else
    TempDir tmp;
    std::vector<double> values(400 * 400);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.37;
    TestImage big(1, 400, 400, values);  // every format well above 64 KiB
    // The first 1600 values form a 40x40 image. As Fimg it takes a 13-byte header plus 12800 bytes
    // of samples, still over the 8192-byte limit used below.
    TestImage small(1, 40, 40, std::vector<double>(values.begin(), values.begin() + 1600));
    struct Case {
        ImageFormat format;
        const TestImage* image;
        ErrorCode expected;
    };
    // The two error codes tell where the failure surfaced. Output that passes the limit while the
    // encoder is still producing gives WriteFailed; if only the last buffered part crosses it, the
    // system's own reason, FileTooBig, comes through.
    const Case cases[] = {
        {ImageFormat::Csv, &big, ErrorCode::WriteFailed},   // fails while streaming
        {ImageFormat::Csv, &small, ErrorCode::FileTooBig},  // fails at the final flush
        {ImageFormat::Fimg, &big, ErrorCode::WriteFailed},
        {ImageFormat::Fimg, &small, ErrorCode::WriteFailed},
        {ImageFormat::Ppm, &big, ErrorCode::WriteFailed},
        {ImageFormat::Bmp, &big, ErrorCode::WriteFailed},
        {ImageFormat::Tiff, &big, ErrorCode::WriteFailed},
    };
    for (const Case& c : cases) {
        const ImageSaveOptions e = saveEntry(c.format);
        const std::string name = std::string("old") + std::string(imageFormatExtension(c.format));
        SCOPED_TRACE(name);
        // The old file is written before the limit is lowered, and the inner block ends before the
        // checks, so just the call being tested runs under the limit.
        tmp.write(name, "previous contents");
        {
            FileSizeLimit limit(8 * 1024);
            EXPECT_EQ(writeImageFile(tmp.dir(), "old", c.image->view, 0, e), c.expected);
        }
        EXPECT_EQ(tmp.read(name), "previous contents");
        EXPECT_EQ(tmp.names(), Names{name});  // no temporary file left behind
        // Two cases share the name old.csv and each expects to find a single file, so every case
        // clears up after itself.
        std::filesystem::remove(tmp.file(name));
    }
#endif
}

TEST(WriteImageFile, FileSystemErrorsPassUnchanged) {
    TempDir tmp;
    TestImage img(1, 1, 1, {1});
    // A directory already holds the final name, so the finished file cannot take its place.
    std::filesystem::create_directory(tmp.file("taken.csv"));
    EXPECT_EQ(writeImageFile(tmp.dir(), "taken", img.view, 0, saveEntry(ImageFormat::Csv)),
              ErrorCode::IsDir);
    // A directory that vanished after it was opened.
    std::filesystem::create_directory(tmp.file("gone"));
    // The handle is opened first and the directory removed afterwards. On POSIX the handle stays
    // valid, but no new file can be created through it, which gives FileNotFound.
    Result<Directory> gone = Directory::open(tmp.file("gone"));
    ASSERT_TRUE(gone.ok());
    std::error_code removed;
    // The error_code overload is used so that a refused removal, as on Windows, does not throw.
    std::filesystem::remove(tmp.file("gone"), removed);
#ifdef _WIN32
    // There a directory removed while it is held open stays until it is closed.
    return;
#endif
    EXPECT_EQ(writeImageFile(gone.value, "x", img.view, 0, saveEntry(ImageFormat::Csv)),
              ErrorCode::FileNotFound);
}

// An image name never reaches into a subdirectory, least of all a linked
// one; a link planted under the image's own name is replaced, and its target
// outside the directory stays as it was.
TEST(WriteImageFile, StaysInTheOutputDirectory) {
    TempDir outside;
    outside.write("target.csv", "precious");
    TempDir tmp;
    // The first link is made with an error code so that a platform without link rights can skip
    // the test. The second, below, uses the throwing form, since by then links are known to work.
    std::error_code linkError;
    std::filesystem::create_directory_symlink(outside.str(), tmp.file("sub"), linkError);
#ifdef _WIN32
    // Windows lets only privileged or developer-mode accounts make links.
    if (linkError) GTEST_SKIP() << "cannot make a symbolic link: " << linkError.message();
#endif
    ASSERT_FALSE(linkError) << linkError.message();
    std::filesystem::create_symlink(outside.file("target.csv"), tmp.file("img.csv"));
    TestImage img(1, 1, 1, {1});
    // Through the link, sub/target would be the existing file outside and sub/img a new one beside
    // it. Both must be refused for the slash in the name, whether or not the target exists.
    for (const char* name : {"sub/img", "sub/target"}) {
        EXPECT_EQ(writeImageFile(tmp.dir(), name, img.view, 0, saveEntry(ImageFormat::Csv)),
                  ErrorCode::BadPathName)
            << name;
    }
    ASSERT_EQ(writeImageFile(tmp.dir(), "img", img.view, 0, saveEntry(ImageFormat::Csv)),
              ErrorCode::Ok);
    // is_symlink looks at the entry itself without following it, so this shows that the link was
    // replaced by a regular file. The next two checks cover the other side: nothing was added
    // outside and the old target was not written through.
    EXPECT_FALSE(std::filesystem::is_symlink(tmp.file("img.csv")));
    EXPECT_EQ(outside.names(), (Names{"target.csv"}));
    EXPECT_EQ(outside.read("target.csv"), "precious");
}

TEST(SaveFrame, OneFilePerChannelGroupAndEntry) {
    std::vector<double> five(5 * 2 * 2);
    for (std::size_t i = 0; i < five.size(); ++i) five[i] = static_cast<double>(i);
    TestImage fields(5, 2, 2, five);
    // With camera 1 and frame 7 this gives c1_f007_field0: the frame is padded to three digits,
    // and the field is the index of the group's first channel.
    const std::string fmt = "c{camera}_f{frame:03}_field{field}";
    struct Case {
        const char* what;
        ImageMode mode;
        const NdArray* image;
        std::vector<ImageSaveOptions> entries;
        Names files;
    };
    // The first 12 values make three planes of 2x2, so the rgb image shares its numbers with the
    // first three fields.
    TestImage rgb(3, 2, 2, std::vector<double>(five.begin(), five.begin() + 12));
    TestImage grey(1, 2, 2, {1, 2, 3, 4});
    // In Fields mode the groups advance by the entry's channel count, and an incomplete group is
    // dropped. Pairs over five channels start at 0 and 2; a pair at 4 would need a sixth channel.
    // Rgb and Grey give one file per entry, even where the entry asks for a different count, such
    // as 4 for the grey tiff. A group wider than the image is not an error: the result is Ok with
    // no file.
    const Case cases[] = {
        {"five fields, one per file",
         ImageMode::Fields,
         &fields.view,
         {saveEntry(ImageFormat::Csv)},
         {"c1_f007_field0.csv", "c1_f007_field1.csv", "c1_f007_field2.csv", "c1_f007_field3.csv",
          "c1_f007_field4.csv"}},
        {"pairs of fields: the fifth is left out",
         ImageMode::Fields,
         &fields.view,
         {saveEntry(ImageFormat::Fimg, ScaleStrategy::AsIs, -1, 2)},
         {"c1_f007_field0.fimg", "c1_f007_field2.fimg"}},
        {"rgb is one group",
         ImageMode::Rgb,
         &rgb.view,
         {saveEntry(ImageFormat::Csv)},
         {"c1_f007_field0.csv"}},
        {"grey tiff",
         ImageMode::Grey,
         &grey.view,
         {saveEntry(ImageFormat::Tiff, ScaleStrategy::OwnMinMax, -1, 4)},
         {"c1_f007_field0.tiff"}},
        {"several entries",
         ImageMode::Grey,
         &grey.view,
         {saveEntry(ImageFormat::Bmp), saveEntry(ImageFormat::Ppm)},
         {"c1_f007_field0.bmp", "c1_f007_field0.ppm"}},
        {"groups wider than the image write nothing",
         ImageMode::Fields,
         &grey.view,
         {saveEntry(ImageFormat::Csv, ScaleStrategy::AsIs, -1, 2)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        ASSERT_EQ(saveFrame(&tmp.dir(), 1, 7, *c.image, c.mode, c.entries.data(),
                            static_cast<std::uint32_t>(c.entries.size()), fmt),
                  ErrorCode::Ok);
        EXPECT_EQ(tmp.names(), c.files);
    }
    // Contents: each field file holds its own plane; rgb holds three values a pixel.
    TempDir tmp;
    const ImageSaveOptions csv = saveEntry(ImageFormat::Csv);
    ASSERT_EQ(saveFrame(&tmp.dir(), 0, 0, fields.view, ImageMode::Fields, &csv, 1, "f{field}"),
              ErrorCode::Ok);
    // Field 3 holds values 12 to 15, because each plane has four. In the rgb file below, pixel 0
    // collects the first value of planes 0, 1 and 2, which are 0, 4 and 8.
    EXPECT_EQ(tmp.read("f3.csv"), "12,13\n14,15\n");
    ASSERT_EQ(saveFrame(&tmp.dir(), 0, 0, rgb.view, ImageMode::Rgb, &csv, 1, "rgb"), ErrorCode::Ok);
    EXPECT_EQ(tmp.read("rgb.csv"), "0:4:8,1:5:9\n2:6:10,3:7:11\n");
    // Two entries of one format: the later replaces the earlier.
    const ImageSaveOptions two[2] = {csv, saveEntry(ImageFormat::Csv, ScaleStrategy::OwnMinMax)};
    ASSERT_EQ(saveFrame(&tmp.dir(), 0, 0, grey.view, ImageMode::Grey, two, 2, "twice"),
              ErrorCode::Ok);
    // The range 1 to 4 is mapped to 0 to 1, so 2 becomes 1/3 and 3 becomes 2/3. The plain entry
    // would have left 1,2 and 3,4, so the text shows which of the two was written last.
    EXPECT_EQ(tmp.read("twice.csv"), "0,0.3333333333333333\n0.6666666666666666,1\n");
}

TEST(SaveFrame, NothingToDoAndRefusals) {
    TempDir tmp;
    TestImage img(2, 1, 1, {1, 2});
    const ImageSaveOptions csv = saveEntry(ImageFormat::Csv);
    // Three channels per file do not fit the two-channel image, so this entry on its own gives
    // nothing to write.
    const ImageSaveOptions wide = saveEntry(ImageFormat::Csv, ScaleStrategy::AsIs, -1, 3);
    struct Case {
        const char* what;
        const Directory* dir;
        std::vector<ImageSaveOptions> entries;
        std::string format;
        ImageMode mode;
        ErrorCode expected;
    };
    // An empty format is accepted as long as no file would be named by it: the wide entry alone is
    // Ok, but adding csv makes the same format an error. In the case with a bad later entry the
    // first one is valid, yet no file may appear, so all entries have to be checked before the
    // first write. Placeholder names are case-sensitive, which is why {Frame} is refused.
    const Case cases[] = {
        {"no directory", nullptr, {csv}, "", ImageMode::Fields, ErrorCode::Ok},
        {"no entries", &tmp.dir(), {}, "", ImageMode::Fields, ErrorCode::Ok},
        {"empty format, nothing to write",
         &tmp.dir(),
         {wide},
         "",
         ImageMode::Fields,
         ErrorCode::Ok},
        {"empty format",
         &tmp.dir(),
         {wide, csv},
         "",
         ImageMode::Fields,
         ErrorCode::InvalidOutputNameFormat},
        {"bad format",
         &tmp.dir(),
         {csv},
         "{Frame}",
         ImageMode::Fields,
         ErrorCode::InvalidOutputNameFormat},
        {"escaping format",
         &tmp.dir(),
         {csv},
         "..{frame}",
         ImageMode::Fields,
         ErrorCode::InvalidOutputNameFormat},
        {"zero channels per file",
         &tmp.dir(),
         {saveEntry(ImageFormat::Csv, ScaleStrategy::AsIs, -1, 0)},
         "x",
         ImageMode::Fields,
         ErrorCode::InvalidImageSaveOpts},
        {"a bad later entry",
         &tmp.dir(),
         {csv, saveEntry(ImageFormat::Tiff, ScaleStrategy::AsIs, 3)},
         "x",
         ImageMode::Fields,
         ErrorCode::InvalidBits},
        {"unknown image mode",
         &tmp.dir(),
         {csv},
         "x",
         static_cast<ImageMode>(3),
         ErrorCode::InvalidImageMode},
        {"too long a name",
         &tmp.dir(),
         {csv},
         std::string(1030, 'n'),
         ImageMode::Fields,
         ErrorCode::NoSpaceLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(saveFrame(c.dir, 0, 0, img.view, c.mode, c.entries.data(),
                            static_cast<std::uint32_t>(c.entries.size()), c.format),
                  c.expected);
        // The directory is shared by all cases and must be empty after each one, including those
        // that return Ok.
        EXPECT_TRUE(tmp.names().empty());
    }
    // A failing group stops the job; the files before it stay.
    std::filesystem::create_directory(tmp.file("x1.csv"));
    // Channel 0 is written as x0.csv, then channel 1 meets the directory x1.csv and the job ends
    // with its error. Nothing is rolled back.
    EXPECT_EQ(saveFrame(&tmp.dir(), 0, 0, img.view, ImageMode::Fields, &csv, 1, "x{field}"),
              ErrorCode::IsDir);
    EXPECT_EQ(tmp.names(), (Names{"x0.csv", "x1.csv"}));
    EXPECT_EQ(tmp.read("x0.csv"), "1\n");
}

TEST(SaveFrame, JobsSharingOneNameNeverInterleave) {
    // A format without camera and frame: every job writes the same file at
    // the same time. Each write is whole; the last rename wins.
    TempDir tmp;
    constexpr int kJobs = 8;
    std::vector<std::vector<double>> frames(kJobs);
    std::vector<std::string> expected(kJobs);
    const ImageSaveOptions csv = saveEntry(ImageFormat::Csv);
    for (int j = 0; j < kJobs; ++j) {
        // Each job's image has one value throughout, from 0.125 to 7.125. The files therefore have
        // equal length, 40000 values of 6 bytes with their separator, and a mixture of two jobs
        // would show only in the contents.
        frames[j].assign(200 * 200, static_cast<double>(j) + 0.125);
        expected[j] = encoded(makeContiguousView(frames[j].data(), {1, 200, 200}), 0, csv);
    }
    std::atomic<int> failures{0};
    // From the second round on the file already exists, so the jobs then compete to replace it and
    // not just to create it.
    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> threads;
        for (int j = 0; j < kJobs; ++j) {
            // The index is captured by value because the loop changes it while the threads run.
            // The rest is captured by reference and stays alive until the join; the views point
            // into frames, which nobody modifies meanwhile.
            threads.emplace_back([&, j] {
                const NdArray view = makeContiguousView(frames[j].data(), {1, 200, 200});
                if (saveFrame(&tmp.dir(), 0, static_cast<std::uint32_t>(j), view, ImageMode::Grey,
                              &csv, 1, "shared") != ErrorCode::Ok)
                    ++failures;
            });
        }
        for (std::thread& t : threads) t.join();
        // Read only after every thread has been joined. Which job wins is open, so the contents
        // may match any of the eight expected texts but must match one completely.
        const std::string got = tmp.read("shared.csv");
        bool whole = false;
        for (const std::string& e : expected) whole = whole || got == e;
        EXPECT_TRUE(whole) << "round " << round;
        EXPECT_EQ(tmp.names(), Names{"shared.csv"});
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace pexal
