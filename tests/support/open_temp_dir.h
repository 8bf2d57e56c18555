// A temporary directory held open as the library's Directory, for tests of
// code that writes relative to an open directory.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace pexal::test {

class OpenTempDir : public TempDir {
  public:
    explicit OpenTempDir(const char* tag = "pexal") : TempDir(tag) {
        EXPECT_TRUE(ok());
        Result<Directory> opened = Directory::open(str());
        EXPECT_TRUE(opened.ok());
        dir_ = std::move(opened.value);
    }
    const Directory& dir() const { return dir_; }

  private:
    Directory dir_;
};

}  // namespace pexal::test
