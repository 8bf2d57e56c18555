// A fresh directory under the system's temporary directory for one test,
// removed with everything in it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace pexal::test {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file under dir (recursively), by relative name, with its bytes.
inline std::map<std::string, std::string> readTree(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), dir).generic_string()] = readFile(e.path());
    }
    return files;
}

class TempDir {
  public:
    // A new directory of a random name: create_directory reports whether it
    // made the directory, so a name taken by another test is never shared.
    explicit TempDir(const char* tag = "pexal") {
        static std::atomic<std::uint64_t> counter{0};
        std::mt19937_64 random(std::random_device{}() ^
                               static_cast<std::uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               counter.fetch_add(1));
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[17];
            std::snprintf(suffix, sizeof suffix, "%016llx",
                          static_cast<unsigned long long>(random()));
            const std::filesystem::path p = base / (std::string(tag) + "-" + suffix);
            if (std::filesystem::create_directory(p, ec) && !ec) {
                path_ = p;
                return;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    std::string read(const std::string& name) const { return readFile(path_ / name); }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

    // The names directly in the directory, hidden ones (temporary files) included.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.insert(e.path().filename().string());
        return out;
    }
    std::map<std::string, std::string> files() const { return readTree(path_); }
    // Every entry below the directory, relative and sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
            out.push_back(std::filesystem::relative(e.path(), path_).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace pexal::test
