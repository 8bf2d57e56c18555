// A fresh temporary directory per test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pexal_test {

class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "pexal-camfiles-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, so tmpl has to be a writable string.
        // On failure path_ stays empty, which ok() reports.
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor, and
        // the empty check covers a directory that was never made.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would name the same directory and delete it while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    void put(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name, std::ios::binary) << text;
    }
    std::string slurp(const std::string& name) const {
        // A missing file also reads as an empty string; exists() tells the two apart.
        std::ifstream in(path_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

    // Every entry below the directory, relative and sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
            out.push_back(std::filesystem::relative(e.path(), path_).string());
        }
        // The iterator visits entries in no specified order, so sorting makes the list comparable
        // with a fixed one.
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace pexal_test
