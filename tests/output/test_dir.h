// A fresh directory under /tmp for one test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/fs.h"

namespace pexal::test {

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/pexal-output-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        // EXPECT is used because ASSERT returns from the function, which gtest does not support in
        // a constructor.
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "";
        Result<Directory> opened = Directory::open(path_);
        EXPECT_TRUE(opened.ok());
        dir_ = std::move(opened.value);
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same directory a second time, perhaps while the other is still in
    // use.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const Directory& dir() const { return dir_; }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Every entry name, hidden ones (temporary files) included.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.insert(e.path().filename().string());
        return out;
    }
    std::string read(const std::string& name) const {
        // A missing file reads as an empty string, so check names() where the difference matters.
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        out << bytes;
    }

  private:
    std::string path_;
    Directory dir_;
};

}  // namespace pexal::test
