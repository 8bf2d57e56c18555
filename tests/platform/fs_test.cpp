#include "platform/fs.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
// windows.h defines these as empty macros; the library uses them as names.
#undef far
#undef near
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs_temp.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/child_exit.h"
#endif

namespace pexal {
namespace {

namespace stdfs = std::filesystem;
#ifndef _WIN32
using test::exitCode;
#endif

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

// A name below the directory never passes through a symbolic link: not to a
// subdirectory (however deep) and not as the file read. Nothing outside the
// directory is read, created or changed.
TEST_F(FsTest, NamesDoNotCrossSymbolicLinks) {
    const stdfs::path outside = root_ / "outside";
    stdfs::create_directories(outside / "deeper");
    put(outside / "secret.csv", "secret");
    stdfs::create_directories(root_ / "out" / "real");
    std::error_code linkError;
    stdfs::create_directory_symlink("../outside", root_ / "out" / "sub", linkError);
#ifdef _WIN32
    // Windows lets only privileged or developer-mode accounts make links.
    if (linkError) GTEST_SKIP() << "cannot make a symbolic link: " << linkError.message();
#endif
    ASSERT_FALSE(linkError) << linkError.message();
    stdfs::create_directory_symlink("../../outside", root_ / "out" / "real" / "sub");
    stdfs::create_symlink("../outside/secret.csv", root_ / "out" / "file_link.csv");
    stdfs::create_directory_symlink("../outside", root_ / "out" / "dir_link");
    Result<Directory> out = Directory::open((root_ / "out").string());
    ASSERT_TRUE(out.ok());

    const char* const throughLinks[] = {"sub/secret.csv", "sub/new.csv", "sub/deeper/new.csv",
                                        "real/sub/secret.csv", "./sub/new.csv"};
    for (const char* name : throughLinks) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FileWriter::create(out.value, name).code, ErrorCode::BadPathName);
        EXPECT_EQ(writeFileAtomic(out.value, name, "x"), ErrorCode::BadPathName);
        EXPECT_EQ(readFile(out.value, name, 100).code, ErrorCode::BadPathName);
        EXPECT_EQ(checkSubdirectories(out.value, name), ErrorCode::BadPathName);
    }
    // The file itself is a link: never read through; a write replaces the
    // link (a link to a directory too) and leaves its target alone.
    EXPECT_EQ(readFile(out.value, "file_link.csv", 100).code, ErrorCode::BadPathName);
    EXPECT_EQ(FileReader::open(out.value, "dir_link").code, ErrorCode::BadPathName);
    ASSERT_EQ(writeFileAtomic(out.value, "file_link.csv", "mine"), ErrorCode::Ok);
    ASSERT_EQ(writeFileAtomic(out.value, "dir_link", "mine too"), ErrorCode::Ok);
    EXPECT_FALSE(stdfs::is_symlink(root_ / "out" / "file_link.csv"));
    EXPECT_FALSE(stdfs::is_symlink(root_ / "out" / "dir_link"));
    EXPECT_EQ(slurp(root_ / "out" / "dir_link"), "mine too");

    EXPECT_EQ(entries(outside), (std::vector<std::string>{"deeper", "secret.csv"}));
    EXPECT_TRUE(entries(outside / "deeper").empty());
    EXPECT_EQ(slurp(outside / "secret.csv"), "secret");

    // Real subdirectories still work, and the directory opened by the caller
    // may itself be a link.
    ASSERT_EQ(writeFileAtomic(out.value, "real/in.csv", "in"), ErrorCode::Ok);
    EXPECT_EQ(checkSubdirectories(out.value, "real/in.csv"), ErrorCode::Ok);
    EXPECT_EQ(checkSubdirectories(out.value, "missing/in.csv"), ErrorCode::FileNotFound);
    Result<std::string> back = readFile(out.value, "real/in.csv", 100);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value, "in");
    Result<Directory> viaLink = Directory::open((root_ / "out" / "sub").string());
    ASSERT_TRUE(viaLink.ok());
    ASSERT_EQ(writeFileAtomic(viaLink.value, "chosen.csv", "c"), ErrorCode::Ok);
    EXPECT_EQ(slurp(outside / "chosen.csv"), "c");
}

// The check a caller makes before it writes the first of several files: the
// subdirectories on the way must be real directories; the file itself need
// not exist.
TEST_F(FsTest, CheckSubdirectoriesWantsExistingDirectories) {
    stdfs::create_directories(root_ / "a" / "b");
    put(root_ / "f", "f");
    const struct {
        const char* name;
        ErrorCode expected;
    } cases[] = {
        {"x.csv", ErrorCode::Ok},
        {"a/b/x.csv", ErrorCode::Ok},
        {"a/b", ErrorCode::Ok},
        {"a/missing/x.csv", ErrorCode::FileNotFound},
        {"f/x.csv", ErrorCode::NotDir},
        {"../x.csv", ErrorCode::BadPathName},
        {"a//x.csv", ErrorCode::BadPathName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkSubdirectories(dir_, c.name), c.expected);
    }
    EXPECT_EQ(checkSubdirectories(Directory(), "a/x.csv"), ErrorCode::InvalidHandle);
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"a", "f"}));
    EXPECT_EQ(entries(root_ / "a"), (std::vector<std::string>{"b"}));
}

// Named temporary files (where the system has no unnamed ones): the writer
// works the same, and temporaries left by writers whose process is gone are
// removed the next time a file is written into their directory; those of
// live processes, those written elsewhere (another machine or process-id
// namespace, whose process ids say nothing here), names of the form of
// earlier releases (which do not say where they were written) and anything
// else stay.
TEST_F(FsTest, StaleNamedTemporariesAreSweptOnTheNextWrite) {
    forceNamedTemporariesForTesting(true);
    const std::uint64_t here = writerIdentity();
    ASSERT_NE(here, 0u);
    const std::uint64_t elsewhere = here ^ 0x5a5a5a5a00000001u;
#ifdef _WIN32
    // A process id that names no running process (Windows ids are multiples
    // of four).
    DWORD dead = 0;
    for (DWORD pid = 0x7FFFFF00; dead == 0 && pid > 0x7FF00000; pid -= 4) {
        const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (h != nullptr) {
            CloseHandle(h);
        } else if (GetLastError() == ERROR_INVALID_PARAMETER) {
            dead = pid;
        }
    }
    ASSERT_NE(dead, 0u);
    const auto self = static_cast<std::uint32_t>(GetCurrentProcessId());
    std::vector<std::string> kept = {temporaryFileName(here, self)};  // this process
#else
    const pid_t deadPid = ::fork();
    ASSERT_GE(deadPid, 0);
    if (deadPid == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(deadPid, nullptr, 0), deadPid);
    const auto dead = static_cast<std::uint32_t>(deadPid);
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::vector<std::string> kept = {temporaryFileName(here, self),  // this process
                                     temporaryFileName(here, 1)};    // init: always running
#endif
    const std::string d = std::to_string(dead);
    stdfs::create_directory(root_ / "sub");
    const std::string stale = temporaryFileName(here, dead);
    for (const std::string& other :
         {temporaryFileName(elsewhere, dead),  // a live writer's, for all this process knows
          ".pexal-" + d + "-3.tmp",            // an earlier release's: whose cannot be told
          temporaryFileName(0, dead),          // a writer that could not tell where it ran
          ".pexal-" + d + "-x.tmp",            // not the pattern
          stale + ".bak", "keep" + stale})
        kept.push_back(other);
    for (const std::string& name : kept) put(root_ / name, "k");
    put(root_ / stale, std::string(1000, 'p'));
    const std::string emptyStale = temporaryFileName(here, dead);
    put(root_ / emptyStale, "");
    const std::string notAFile = temporaryFileName(here, dead);
    stdfs::create_directory(root_ / notAFile);
    const std::string subStale = temporaryFileName(here, dead);
    put(root_ / "sub" / subStale, "p");

    // Reading does not sweep; writing does, once per opened directory.
    EXPECT_EQ(readFile(dir_, "keep" + stale, 10).code, ErrorCode::Ok);
    EXPECT_TRUE(stdfs::exists(root_ / stale));
    ASSERT_EQ(writeFileAtomic(dir_, "frame.bmp", std::string(100000, 'f')), ErrorCode::Ok);
    std::vector<std::string> expected = kept;
    expected.push_back(notAFile);
    expected.push_back("frame.bmp");
    expected.push_back("sub");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(root_), expected);
    EXPECT_EQ(slurp(root_ / "frame.bmp"), std::string(100000, 'f'));
    // A write into the subdirectory sweeps there.
    ASSERT_EQ(writeFileAtomic(dir_, "sub/cam.csv", "c"), ErrorCode::Ok);
    EXPECT_EQ(entries(root_ / "sub"), (std::vector<std::string>{"cam.csv"}));
    // An aborted named temporary goes at once.
    {
        Result<FileWriter> w = FileWriter::create(dir_, "never.bin");
        ASSERT_TRUE(w.ok());
        ASSERT_EQ(w.value.write(std::string(200000, 'n')), ErrorCode::Ok);
    }
    EXPECT_EQ(entries(root_), expected);
    forceNamedTemporariesForTesting(false);
}

// The names temporaryFileName makes are read back with their writer and
// process; every other name, the form of earlier releases included, is no
// temporary of a known writer. Names of the temporaries' form, in any case,
// are refused for a caller's file.
TEST(TemporaryFileNames, ReadBackAndRefusedAsCallersNames) {
    const std::string name = temporaryFileName(0x0123456789abcdefu, 4321);
    EXPECT_EQ(name.rfind(".pexal-0123456789abcdef-4321-", 0), 0u) << name;
    EXPECT_LE(name.size(), 60u);
    const TemporaryFileOwner owner = temporaryFileOwner(name);
    EXPECT_EQ(owner.writer, 0x0123456789abcdefu);
    EXPECT_EQ(owner.processId, 4321u);
    EXPECT_NE(temporaryFileName(7, 1), temporaryFileName(7, 1));
    for (const char* other : {".pexal-4321-0.tmp", ".pexal-0123456789ABCDEF-1-0.tmp",
                              ".pexal-0123456789abcde-1-0.tmp", ".pexal-0123456789abcdef-0-1.tmp",
                              ".pexal-0123456789abcdef-1-.tmp", ".pexal-0123456789abcdef-1-2.tmpx",
                              ".pexal-0123456789abcdef-9999999999-1.tmp", "x.tmp", ""}) {
        EXPECT_EQ(temporaryFileOwner(other).processId, 0u) << other;
        std::uint32_t pid = 0;
        EXPECT_FALSE(sweepMayJudge(other, 7, 1, pid)) << other;
    }
    std::uint32_t pid = 0;
    EXPECT_TRUE(sweepMayJudge(temporaryFileName(7, 2), 7, 1, pid));
    EXPECT_EQ(pid, 2u);
    EXPECT_FALSE(sweepMayJudge(temporaryFileName(7, 1), 7, 1, pid));  // this process
    EXPECT_FALSE(sweepMayJudge(temporaryFileName(8, 2), 7, 1, pid));  // elsewhere
    EXPECT_FALSE(sweepMayJudge(temporaryFileName(0, 2), 0, 1, pid));  // nowhere known
    EXPECT_EQ(identityHash("a"), identityHash("a"));
    EXPECT_NE(identityHash("linux:a:1"), identityHash("linux:a:2"));
#ifdef __linux__
    // Formed from the boot id and the namespace's inode alone, so the 32-bit
    // and 64-bit builds of one machine and namespace agree.
    std::ifstream bootFile("/proc/sys/kernel/random/boot_id");
    std::string boot;
    std::getline(bootFile, boot);
    struct stat ns {};
    ASSERT_EQ(::stat("/proc/self/ns/pid", &ns), 0);
    EXPECT_EQ(writerIdentity(),
              identityHash("linux:" + boot + ":" +
                           std::to_string(static_cast<unsigned long long>(ns.st_ino))));
#endif

    for (const char* reserved : {".pexal-99999-0.tmp", ".PEXAL-1-2.TMP", ".pexal-.tmp",
                                 "sub/.Pexal-x.Tmp", ".pexal-notes.tmp"}) {
        EXPECT_TRUE(isTemporaryFileName(reserved)) << reserved;
    }
    for (const char* fine : {".pexal-1-0.tmp.csv", "x.pexal-1-0.tmp", ".pexal-1-0.tmp/x",
                             ".pexal.tmp", "pexal-1-0.tmp"}) {
        EXPECT_FALSE(isTemporaryFileName(fine)) << fine;
    }
    test::TempDir tmp("pexal-reserved");
    ASSERT_TRUE(tmp.ok());
    Result<Directory> dir = Directory::open(tmp.str());
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(FileWriter::create(dir.value, ".pexal-99999-0.tmp").code, ErrorCode::BadPathName);
    EXPECT_EQ(writeFileAtomic(dir.value, name, "x"), ErrorCode::BadPathName);
    EXPECT_TRUE(tmp.names().empty());
}

// A writer killed in the middle of a file, after a whole one: with unnamed
// temporaries nothing but the whole file remains; with named ones the dead
// writer's temporary stays until the next write into the directory.
TEST_F(FsTest, AKilledWriterLeavesNoPartialFile) {
#ifdef _WIN32
    GTEST_SKIP() << "kills a forked writer; Windows has no fork";
#else
    constexpr std::size_t kFileBytes = 1u << 20;
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        const stdfs::path out = root_ / (named ? "named" : "unnamed");
        stdfs::create_directory(out);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            forceNamedTemporariesForTesting(named);
            Result<Directory> d = Directory::open(out.string());
            if (!d.ok()) ::_exit(1);
            const std::string chunk(64 * 1024, 'w');
            for (int i = 0; i < 2; ++i) {
                Result<FileWriter> w = FileWriter::create(d.value, "f" + std::to_string(i));
                if (!w.ok()) ::_exit(2);
                for (std::size_t n = 0; n < kFileBytes; n += chunk.size()) {
                    if (w.value.write(chunk) != ErrorCode::Ok) ::_exit(3);
                }
                if (i == 1) {
                    // Half of the second file is written: the parent kills us.
                    if (::write(ready[1], "k", 1) != 1) ::_exit(4);
                    for (;;) ::pause();
                }
                if (w.value.commit() != ErrorCode::Ok) ::_exit(5);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        std::vector<std::string> left = entries(out);
        ASSERT_EQ(left.size(), named ? 2u : 1u);
        if (named) {
            const TemporaryFileOwner owner = temporaryFileOwner(left.front());
            EXPECT_EQ(owner.processId, static_cast<std::uint32_t>(child)) << left.front();
            EXPECT_EQ(owner.writer, writerIdentity()) << left.front();
        } else {
            EXPECT_EQ(left.front(), "f0");
        }
        EXPECT_EQ(left.back(), "f0");
        EXPECT_EQ(stdfs::file_size(out / "f0"), kFileBytes);
        // The next write into the directory removes what the dead writer left.
        Result<Directory> again = Directory::open(out.string());
        ASSERT_TRUE(again.ok());
        ASSERT_EQ(writeFileAtomic(again.value, "next", "n"), ErrorCode::Ok);
        EXPECT_EQ(entries(out), (std::vector<std::string>{"f0", "next"}));
    }
#endif
}

#ifndef _WIN32
// One byte through a pipe; false at its end.
bool readByte(int fd) {
    char c = 0;
    ssize_t n;
    do {
        n = ::read(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}
#endif

// A live writer in another process-id namespace (a container sharing the
// directory) whose temporary carries a process id that no process has here:
// the sweep of this namespace keeps it, the writer's commit succeeds, and a
// temporary of this namespace with the same dead id is removed.
TEST_F(FsTest, ALiveWriterOfAnotherPidNamespaceKeepsItsTemporary) {
#ifdef _WIN32
    GTEST_SKIP() << "process-id namespaces are a Linux facility";
#else
    // A process id free here: the writer takes it in its own namespace.
    const pid_t freed = ::fork();
    ASSERT_GE(freed, 0);
    if (freed == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(freed, nullptr, 0), freed);
    ASSERT_TRUE(::kill(freed, 0) != 0 && errno == ESRCH);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        // A user namespace gives the rights for a process-id namespace of
        // its own; the first process there is its init, which sets the id
        // its next child gets.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(77);
        const pid_t init = ::fork();
        if (init < 0) ::_exit(70);
        if (init == 0) {
            const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
            const std::string before = std::to_string(freed - 1);
            if (last < 0 ||
                ::write(last, before.data(), before.size()) != static_cast<ssize_t>(before.size()))
                ::_exit(77);
            ::close(last);
            const pid_t writer = ::fork();
            if (writer < 0) ::_exit(70);
            if (writer == 0) {
                if (::getpid() != freed) ::_exit(71);
                forceNamedTemporariesForTesting(true);
                Result<Directory> d = Directory::open(root_.string());
                if (!d.ok()) ::_exit(72);
                Result<FileWriter> w = FileWriter::create(d.value, "theirs.bin");
                if (!w.ok() || w.value.write(std::string(100000, 't')) != ErrorCode::Ok)
                    ::_exit(73);
                if (::write(ready[1], "r", 1) != 1 || !readByte(go[0])) ::_exit(74);
                ::_exit(w.value.commit() == ErrorCode::Ok ? 0 : 75);
            }
            ::_exit(exitCode(writer));
        }
        ::_exit(exitCode(init));
    }
    ::close(ready[1]);
    ::close(go[0]);
    const bool writing = readByte(ready[0]);
    ::close(ready[0]);
    std::vector<std::string> names;
    if (writing) {
        names = entries(root_);
        // This namespace's temporary of the same (dead) process id.
        put(root_ / temporaryFileName(writerIdentity(), static_cast<std::uint32_t>(freed)), "o");
        Result<Directory> d = Directory::open(root_.string());
        if (d.ok()) EXPECT_EQ(writeFileAtomic(d.value, "ours.bin", "o"), ErrorCode::Ok);
    }
    const std::vector<std::string> afterSweep = entries(root_);
    // The writer commits now (or, when it never got so far, ends at the
    // pipe's end).
    if (writing) EXPECT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    const int code = exitCode(child);
    if (code == 77) GTEST_SKIP() << "no process-id namespace of our own here";
    ASSERT_TRUE(writing) << "writer exit " << code;
    ASSERT_EQ(names.size(), 1u);
    const TemporaryFileOwner theirs = temporaryFileOwner(names[0]);
    EXPECT_EQ(theirs.processId, static_cast<std::uint32_t>(freed)) << names[0];
    EXPECT_NE(theirs.writer, 0u);
    EXPECT_NE(theirs.writer, writerIdentity());
    EXPECT_EQ(afterSweep, (std::vector<std::string>{names[0], "ours.bin"}));
    EXPECT_EQ(code, 0) << "the writer's commit failed";
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"ours.bin", "theirs.bin"}));
    EXPECT_EQ(slurp(root_ / "theirs.bin"), std::string(100000, 't'));
#endif
}

// Unnamed temporaries are put in place through /proc. A host that changes
// its root directory (or mount namespace) mid-run loses /proc: a file opened
// before still commits whole, and later writes use named temporaries, still
// stamped with the host's identity.
TEST_F(FsTest, WritesGoOnWhenProcGoesAway) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no /proc";
#else
    stdfs::create_directory(root_ / "jail");
    const std::string jail = (root_ / "jail").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (writeFileAtomic(dir_, "first.bin", "1") != ErrorCode::Ok) ::_exit(70);
        Result<FileWriter> w = FileWriter::create(dir_, "across.bin");
        if (!w.ok() || w.value.write(std::string(300000, 'a')) != ErrorCode::Ok) ::_exit(71);
        // Changing the root needs a privilege a user namespace gives.
        const std::uint64_t identity = writerIdentity();
        if (::unshare(CLONE_NEWUSER) != 0 || ::chroot(jail.c_str()) != 0) ::_exit(77);
        if (::access("/proc/self/fd", X_OK) == 0) ::_exit(72);
        // The process keeps the identity it read (its temporaries can still
        // be judged); a child of it cannot tell where it runs.
        if (identity == 0 || writerIdentity() != identity) ::_exit(73);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) ::_exit(writerIdentity() == 0 ? 0 : 1);
        if (grandchild < 0 || exitCode(grandchild) != 0) ::_exit(74);
        const ErrorCode across = w.value.commit();
        if (across != ErrorCode::Ok) ::_exit(10 + static_cast<int>(across) % 50);
        const ErrorCode after = writeFileAtomic(dir_, "after.bin", std::string(70000, 'z'));
        ::_exit(after == ErrorCode::Ok ? 0 : 60 + static_cast<int>(after) % 10);
    }
    const int code = exitCode(child);
    if (code == 77) GTEST_SKIP() << "cannot change the root directory here";
    ASSERT_EQ(code, 0);
    EXPECT_EQ(entries(root_),
              (std::vector<std::string>{"across.bin", "after.bin", "first.bin", "jail"}));
    EXPECT_EQ(slurp(root_ / "across.bin"), std::string(300000, 'a'));
    EXPECT_EQ(slurp(root_ / "after.bin"), std::string(70000, 'z'));
#endif
}

// The directories on the way to a caller's directory need only be
// searchable, as for any path the system resolves itself: a directory that
// its user may pass through but not list (a home directory of mode 0711) is
// no obstacle above an output directory.
TEST_F(FsTest, DirectoriesOnTheWayNeedOnlyBeSearchable) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions";
#else
    const stdfs::path home = root_ / "home";
    stdfs::create_directories(home / "user");
    ASSERT_EQ(::chmod((home / "user").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0311), 0);  // write and search, no listing
    const std::string out = (home / "user" / "out").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The owner's rights apply to another user too: root would pass.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
        if (DIR* d = ::opendir(home.c_str())) {  // no permission checks here
            ::closedir(d);
            ::_exit(77);
        }
        Result<Directory> made = Directory::createPath(out);
        if (!made.ok()) ::_exit(10);
        if (writeFileAtomic(made.value, "image.csv", "1\n") != ErrorCode::Ok) ::_exit(11);
        if (!Directory::open(out).ok()) ::_exit(12);
        if (Directory::createDir(out + "/cameras") != ErrorCode::Ok) ::_exit(13);
        ::_exit(0);
    }
    const int code = exitCode(child);
    ::chmod(home.c_str(), 0755);
    if (code == 77) GTEST_SKIP() << "permissions are not enforced for this user";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(slurp(home / "user" / "out" / "image.csv"), "1\n");
    EXPECT_TRUE(stdfs::is_directory(home / "user" / "out" / "cameras"));
#endif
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
