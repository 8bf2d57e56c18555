// What the file layer must do alike on every system: long paths, names beyond
// ASCII, and no file under its final name until the commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace pexal {
namespace {

// Past 260 characters Windows needs the \\?\ form of a path; the caller never
// sees it.
TEST(FsPortability, PathsLongerThan260Characters) {
    test::TempDir tmp("pexal-long");
    ASSERT_TRUE(tmp.ok());
    std::string path = tmp.str();
    std::filesystem::path expected = tmp.path();
    while (path.size() < 300) {
        const std::string part(40, static_cast<char>('a' + path.size() % 26));
        path += "/" + part;
        expected /= part;
    }
    Result<Directory> dir = Directory::createPath(path);
    ASSERT_TRUE(dir.ok()) << static_cast<int>(dir.code);
    ASSERT_EQ(writeFileAtomic(dir.value, "deep.txt", "far down"), ErrorCode::Ok);
    EXPECT_EQ(test::readFile(expected / "deep.txt"), "far down");
    Result<std::string> back = readFile(dir.value, "deep.txt", 100);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value, "far down");
    Result<Directory> reopened = Directory::open(path);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(writeFileAtomic(reopened.value, "deep.txt", "replaced"), ErrorCode::Ok);
    EXPECT_EQ(test::readFile(expected / "deep.txt"), "replaced");
}

// Names are UTF-8 on every system (UTF-16 underneath on Windows); a text that
// is not UTF-8 is refused before anything is created.
TEST(FsPortability, NamesBeyondAsciiAndInvalidUtf8) {
    test::TempDir tmp("pexal-utf8");
    ASSERT_TRUE(tmp.ok());
    Result<Directory> dir = Directory::createPath(tmp.str() + "/r\xC3\xA9sultats");
    ASSERT_TRUE(dir.ok());
    const std::string name = "cam\xE2\x82\xAC_\xF0\x9F\x93\xB7.csv";  // euro sign, camera emoji
    ASSERT_EQ(writeFileAtomic(dir.value, name, "1,2\n"), ErrorCode::Ok);
    const std::filesystem::path written =
        tmp.path() / std::filesystem::u8path("r\xC3\xA9sultats") / std::filesystem::u8path(name);
    EXPECT_EQ(test::readFile(written), "1,2\n");
    Result<std::string> back = readFile(dir.value, name, 100);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value, "1,2\n");

    for (const std::string bad : {"a\xC3", "\xED\xA0\x80.csv", "\xC0\xAF.csv"}) {
        EXPECT_EQ(FileWriter::create(dir.value, bad).code, ErrorCode::BadPathName);
        EXPECT_EQ(Directory::createPath(tmp.str() + "/" + bad).code, ErrorCode::BadPathName);
    }
    EXPECT_EQ(tmp.entries().size(), 2u);  // the directory and the one file
}

// Until the commit the final name does not exist; an aborted writer leaves
// the old file whole and nothing else behind.
TEST(FsPortability, NoFileUnderItsFinalNameBeforeTheCommit) {
    test::TempDir tmp("pexal-commit");
    ASSERT_TRUE(tmp.ok());
    Result<Directory> dir = Directory::open(tmp.str());
    ASSERT_TRUE(dir.ok());
    {
        Result<FileWriter> w = FileWriter::create(dir.value, "new.bin", true);
        ASSERT_TRUE(w.ok());
        ASSERT_EQ(w.value.write(std::string(200000, 'x')), ErrorCode::Ok);
        EXPECT_FALSE(tmp.exists("new.bin"));
        ASSERT_EQ(w.value.commit(), ErrorCode::Ok);
    }
    EXPECT_EQ(tmp.read("new.bin"), std::string(200000, 'x'));
    {
        Result<FileWriter> w = FileWriter::create(dir.value, "new.bin");
        ASSERT_TRUE(w.ok());
        ASSERT_EQ(w.value.write(std::string(100000, 'y')), ErrorCode::Ok);
        w.value.abort();
    }
    EXPECT_EQ(tmp.read("new.bin"), std::string(200000, 'x'));
    EXPECT_EQ(tmp.names(), (std::set<std::string>{"new.bin"}));
}

}  // namespace
}  // namespace pexal
