#include "platform/fs.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace pexal {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        root_ = tmp_.path();
        Result<Directory> d = Directory::open(root_.string());
        ASSERT_TRUE(d.ok());
        dir_ = std::move(d.value);
    }
    void TearDown() override { dir_.close(); }

    // Names in a directory, sorted.
    std::vector<std::string> entries(const stdfs::path& p) const {
        std::vector<std::string> out;
        for (const auto& e : stdfs::directory_iterator(p))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string slurp(const stdfs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void put(const stdfs::path& p, const std::string& text) const {
        std::ofstream(p, std::ios::binary) << text;
    }

    test::TempDir tmp_{"pexal-fs"};
    stdfs::path root_;
    Directory dir_;
};

TEST(CheckRelativePath, RefusesNamesThatCouldLeaveTheDirectory) {
    struct Case {
        std::string name;
        bool subdirs;
        ErrorCode expected;
    };
    const ErrorCode ok = ErrorCode::Ok, bad = ErrorCode::BadPathName;
    const std::vector<Case> cases = {
        {"cam0_frame1_field0.bmp", false, ok},
        {".hidden", false, ok},
        {"a..b", false, ok},
        {"...", false, ok},
        {"caf\xC3\xA9.csv", false, ok},
        {"", false, bad},
        {"", true, bad},
        {"/etc/passwd", true, bad},
        {"\\server\\share", true, bad},
        {"a\\b", true, bad},
        {"c:x", true, bad},
        {"..", false, bad},
        {"..", true, bad},
        {"../x", true, bad},
        {"a/../../x", true, bad},
        {"a/..", true, bad},
        {"sub/x.csv", false, bad},
        {"sub/x.csv", true, ok},
        {"sub//x.csv", true, bad},
        {"sub/", true, bad},
        {std::string("a\0b", 3), false, bad},
        {"bad\xC3", false, bad},              // truncated sequence
        {"bad\xC0\xAF", false, bad},          // overlong '/'
        {"bad\xED\xA0\x80", false, bad},      // surrogate half
        {"bad\xF4\x90\x80\x80", false, bad},  // above U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkRelativePath(c.name, c.subdirs), c.expected)
            << "'" << c.name << "' subdirs " << c.subdirs;
}

TEST_F(FsTest, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    put(root_ / "out.csv", "old contents");
    ASSERT_EQ(writeFileAtomic(dir_, "out.csv", "new"), ErrorCode::Ok);
    EXPECT_EQ(slurp(root_ / "out.csv"), "new");
    ASSERT_EQ(writeFileAtomic(dir_, "empty.txt", ""), ErrorCode::Ok);
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"empty.txt", "out.csv"}));

    // A large write through the buffer and around it.
    std::string big(3 * FileWriter::kBufferBytes + 17, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    Result<FileWriter> w = FileWriter::create(dir_, "big.bin");
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w.value.write(big.data(), 10), ErrorCode::Ok);
    ASSERT_EQ(w.value.put(big[10]), ErrorCode::Ok);
    ASSERT_EQ(w.value.write(big.data() + 11, big.size() - 11), ErrorCode::Ok);
    EXPECT_EQ(w.value.commit(), ErrorCode::Ok);
    EXPECT_EQ(w.value.write("x"), ErrorCode::NotOpenForWriting);
    EXPECT_EQ(slurp(root_ / "big.bin"), big);
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"big.bin", "empty.txt", "out.csv"}));
}

TEST_F(FsTest, AnUncommittedWriterLeavesNothingBehind) {
    put(root_ / "keep.txt", "previous");
    {
        Result<FileWriter> w = FileWriter::create(dir_, "keep.txt");
        ASSERT_TRUE(w.ok());
        ASSERT_EQ(w.value.write(std::string(100000, 'z')), ErrorCode::Ok);
        Result<FileWriter> other = FileWriter::create(dir_, "new.txt");
        ASSERT_TRUE(other.ok());
        other.value.abort();
        EXPECT_EQ(other.value.commit(), ErrorCode::NotOpenForWriting);
    }  // destroyed without commit
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(slurp(root_ / "keep.txt"), "previous");
}

// A write that the file system refuses (here: the process's file size limit)
// is an error, the temporary file is removed and the old file stays whole.
TEST_F(FsTest, FailedWriteIsAnErrorAndLeavesNoPartialFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no per-process file size limit on Windows";
#else
    put(root_ / "frame.bmp", "old image");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100000, 100000};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(90);
        const ErrorCode e = writeFileAtomic(dir_, "frame.bmp", std::string(300000, 'p'));
        ::_exit(static_cast<int>(e) & 0xFF);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ErrorCode::FileTooBig));
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"frame.bmp"}));
    EXPECT_EQ(slurp(root_ / "frame.bmp"), "old image");
#endif
}

TEST_F(FsTest, CreateRefusesBadNamesAndDirectories) {
    stdfs::create_directory(root_ / "sub");
    EXPECT_EQ(FileWriter::create(dir_, "../escape.txt").code, ErrorCode::BadPathName);
    EXPECT_EQ(FileWriter::create(dir_, "/tmp/escape.txt").code, ErrorCode::BadPathName);
    EXPECT_EQ(FileWriter::create(dir_, "sub").code, ErrorCode::IsDir);
    EXPECT_EQ(FileWriter::create(dir_, "missing/x.txt").code, ErrorCode::FileNotFound);
    EXPECT_EQ(FileWriter::create(dir_, std::string(300, 'n')).code, ErrorCode::NameTooLong);
    EXPECT_EQ(FileWriter::create(Directory(), "x.txt").code, ErrorCode::InvalidHandle);
    ASSERT_EQ(writeFileAtomic(dir_, "sub/inner.txt", "in"), ErrorCode::Ok);
    EXPECT_EQ(slurp(root_ / "sub" / "inner.txt"), "in");
    EXPECT_EQ(entries(root_ / "sub"), (std::vector<std::string>{"inner.txt"}));
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"sub"}));
}

// A symbolic link under the final name is replaced, never written through.
TEST_F(FsTest, WritingOverASymlinkDoesNotTouchItsTarget) {
    const stdfs::path outside = root_ / "outside";
    stdfs::create_directory(outside);
    put(outside / "target.txt", "precious");
    stdfs::create_directory(root_ / "out");
    std::error_code linkError;
    stdfs::create_symlink(outside / "target.txt", root_ / "out" / "link.txt", linkError);
#ifdef _WIN32
    // Windows lets only privileged or developer-mode accounts make links.
    if (linkError) GTEST_SKIP() << "cannot make a symbolic link: " << linkError.message();
#endif
    ASSERT_FALSE(linkError) << linkError.message();
    Result<Directory> out = Directory::open((root_ / "out").string());
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(writeFileAtomic(out.value, "link.txt", "data"), ErrorCode::Ok);
    EXPECT_EQ(slurp(outside / "target.txt"), "precious");
    EXPECT_FALSE(stdfs::is_symlink(root_ / "out" / "link.txt"));
    EXPECT_EQ(slurp(root_ / "out" / "link.txt"), "data");
}

TEST_F(FsTest, ConcurrentWritersNeverMixTheirBytes) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            const std::string own(200000 + static_cast<std::size_t>(t), static_cast<char>('A' + t));
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(writeFileAtomic(dir_, "same.bin", own), ErrorCode::Ok);
                EXPECT_EQ(writeFileAtomic(dir_, "own" + std::to_string(t), own), ErrorCode::Ok);
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string same = slurp(root_ / "same.bin");
    ASSERT_FALSE(same.empty());
    EXPECT_EQ(same, std::string(same.size(), same[0])) << "bytes of two writers mixed";
    EXPECT_EQ(same.size(), 200000u + static_cast<std::size_t>(same[0] - 'A'));
    EXPECT_EQ(entries(root_).size(), static_cast<std::size_t>(kThreads + 1));
}

TEST_F(FsTest, ReadFileHonoursItsLimitAndRefusesOddFiles) {
    put(root_ / "hundred.txt", std::string(100, 'h'));
    Result<std::string> r = readFile(dir_, "hundred.txt", 100);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, std::string(100, 'h'));
    EXPECT_EQ(readFile(dir_, "hundred.txt", 99).code, ErrorCode::FileTooBig);
    put(root_ / "empty.txt", "");
    r = readFile(dir_, "empty.txt", 0);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value.empty());

    stdfs::create_directory(root_ / "d");
    EXPECT_EQ(readFile(dir_, "missing.txt", 10).code, ErrorCode::FileNotFound);
    EXPECT_EQ(readFile(dir_, "d", 10).code, ErrorCode::IsDir);
    EXPECT_EQ(readFile(dir_, "../x", 10).code, ErrorCode::BadPathName);
#ifndef _WIN32
    // A pipe would block a reader for ever: refused at once. (Windows has no
    // named pipes inside directories.)
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readFile(dir_, "fifo", 10).code, ErrorCode::Unsupported);
#endif

    put(root_ / "d" / "in.txt", "abc");
    Result<FileReader> reader = FileReader::open(dir_, "d/in.txt");
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader.value.size(), 3u);
    char buf[8];
    Result<std::size_t> n = reader.value.read(buf, sizeof(buf));
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(buf, n.value), "abc");
    n = reader.value.read(buf, sizeof(buf));
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value, 0u);
}

TEST_F(FsTest, CreatePathMakesMissingComponentsAndRefusesFiles) {
    const std::string deep = (root_ / "a" / "b" / "c").string();
    Result<Directory> d = Directory::createPath(deep);
    ASSERT_TRUE(d.ok()) << errorName(d.code);
    EXPECT_TRUE(stdfs::is_directory(deep));
    ASSERT_EQ(writeFileAtomic(d.value, "x.txt", "x"), ErrorCode::Ok);
    EXPECT_EQ(slurp(root_ / "a" / "b" / "c" / "x.txt"), "x");
    // Existing directories are fine, with or without a trailing separator.
    EXPECT_TRUE(Directory::createPath(deep).ok());
    EXPECT_TRUE(Directory::createPath(deep + "/").ok());
    EXPECT_TRUE(Directory::createPath((root_ / "a" / "." / "b" / ".." / "e").string()).ok());
    EXPECT_TRUE(stdfs::is_directory(root_ / "a" / "e"));

    put(root_ / "file", "f");
    EXPECT_EQ(Directory::createPath((root_ / "file").string()).code, ErrorCode::NotDir);
    EXPECT_EQ(Directory::createPath((root_ / "file" / "sub").string()).code, ErrorCode::NotDir);
    EXPECT_EQ(Directory::createPath("").code, ErrorCode::BadPathName);
    EXPECT_EQ(Directory::createPath(root_.string() + "/bad\xFF").code, ErrorCode::BadPathName);
    EXPECT_EQ(Directory::createPath(root_.string() + std::string("/n\0ul", 5)).code,
              ErrorCode::BadPathName);

    // A relative path is taken from the current directory.
    const stdfs::path saved = stdfs::current_path();
    stdfs::current_path(root_);
    Result<Directory> rel = Directory::createPath("r1/r2");
    Result<Directory> cur = Directory::current();
    stdfs::current_path(saved);
    ASSERT_TRUE(rel.ok());
    ASSERT_TRUE(cur.ok());
    EXPECT_TRUE(stdfs::is_directory(root_ / "r1" / "r2"));
    ASSERT_EQ(writeFileAtomic(cur.value, "at_cwd.txt", "c"), ErrorCode::Ok);
    EXPECT_EQ(slurp(root_ / "at_cwd.txt"), "c");
}

TEST_F(FsTest, OpenAndCreateDirReportTheFileSystemErrors) {
    put(root_ / "file", "f");
    EXPECT_EQ(Directory::open((root_ / "nope").string()).code, ErrorCode::FileNotFound);
    EXPECT_EQ(Directory::open((root_ / "file").string()).code, ErrorCode::NotDir);
    EXPECT_EQ(Directory::open("").code, ErrorCode::BadPathName);
    EXPECT_EQ(Directory::open("bad\xC3").code, ErrorCode::BadPathName);

    EXPECT_EQ(Directory::createDir((root_ / "one").string()), ErrorCode::Ok);
    EXPECT_EQ(Directory::createDir((root_ / "one").string()), ErrorCode::Ok);   // exists
    EXPECT_EQ(Directory::createDir((root_ / "file").string()), ErrorCode::Ok);  // any entry
    EXPECT_EQ(Directory::createDir((root_ / "no" / "parent").string()), ErrorCode::FileNotFound);
    EXPECT_EQ(Directory::createDir((root_ / "file" / "x").string()), ErrorCode::NotDir);
    EXPECT_FALSE(stdfs::exists(root_ / "no"));
}

}  // namespace
}  // namespace pexal
