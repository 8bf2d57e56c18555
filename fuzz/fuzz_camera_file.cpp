// Fuzz target: camera files and stereo-pair files edited by hand. The bytes
// are written as "camera.csv", "stereo.csv" and "sub/camera.csv" into a fresh
// directory and loaded with pexalLoadCamera and pexalLoadStereoPair; a camera
// or pair that loads is saved again beside them and loaded back.
//
// Beyond the sanitizers, each run checks what the library promises:
// - the result is 0 or 1, and a failure names an error of the table other
//   than "Unexpected" (an internal check that tripped);
// - a failed load leaves the caller's records exactly as they were;
// - nothing is read or written outside the directory: the directory's parent
//   holds nothing but the directory and a camera file that no load may reach,
//   the loads add no file, and the saves add only the files they name.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "pexal/pexal.h"

const char* const pexal_fuzz::kTargetName = "fuzz_camera_file";

namespace {

using namespace pexal_fuzz;

// A camera file outside the directory, one level up, under the names a load
// would reach through "../camera.csv" or "../stereo.csv". Its pixel count
// marks a camera read from there.
constexpr std::uint32_t kOutsidePixels = 1000003;
const char kOutsideCamera[] =
    "pixels_x,1000003\npixels_y,1000003\npixel_size_x_m,0.00001\npixel_size_y_m,0.00001\n"
    "pos_x_m,0\npos_y_m,0\npos_z_m,1\nrot_alpha_z_deg,0\nrot_beta_y_deg,0\nrot_gamma_x_deg,0\n"
    "roi_cent_x_m,0\nroi_cent_y_m,0\nroi_cent_z_m,0\nfocal_length_m,0.05\nsub_sample,2\n"
    "distortion_model,none\ncam0_file,camera.csv\ncam1_file,camera.csv\n";

void writeFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("cannot create a file of the test directory");
    if (size != 0 && std::fwrite(data, 1, size, f) != size) fail("cannot write a test file");
    if (std::fclose(f) != 0) fail("cannot close a test file");
}

std::set<std::string> listDir(const std::string& path) {
    std::set<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) fail("cannot list a test directory");
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
}

int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return std::remove(path);
}

void removeTree(const std::string& path) {
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The parent of every run's directory, made once per process.
const std::string& baseDir() {
    static const std::string base = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/pexal_fuzz_camera_XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) fail("cannot make the base directory");
        writeFile(templ + "/camera.csv", kOutsideCamera, sizeof kOutsideCamera - 1);
        writeFile(templ + "/stereo.csv", kOutsideCamera, sizeof kOutsideCamera - 1);
        std::atexit([] { removeTree(baseDir()); });
        return templ;
    }();
    return base;
}

// True when the bytes spell the number (digits may be split by underscores).
bool mentions(const std::uint8_t* data, std::size_t size, const char* digits) {
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != '_') s.push_back(static_cast<char>(data[i]));
    }
    return s.find(digits) != std::string::npos;
}

void checkNotOutside(const CameraDesc& c, const std::uint8_t* data, std::size_t size) {
    if ((c.pixels_x == kOutsidePixels || c.pixels_y == kOutsidePixels) &&
        !mentions(data, size, "1000003"))
        fail("a camera was read from outside the directory");
}

void fillPattern(CameraDesc& c) {
    std::memset(&c, 0xA5, sizeof c);
}

bool isPattern(const CameraDesc& c) {
    CameraDesc p;
    fillPattern(p);
    return std::memcmp(&c, &p, sizeof c) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& base = baseDir();
    const std::string dir = base + "/d";
    if (mkdir(dir.c_str(), 0755) != 0 || mkdir((dir + "/sub").c_str(), 0755) != 0)
        fail("cannot make the test directory");
    writeFile(dir + "/camera.csv", data, size);
    writeFile(dir + "/stereo.csv", data, size);
    writeFile(dir + "/sub/camera.csv", data, size);
    std::set<std::string> expected = {"camera.csv", "stereo.csv", "sub"};

    CameraDesc cam;
    fillPattern(cam);
    std::int32_t rc = pexalLoadCamera(dir.c_str(), "camera.csv", &cam);
    checkResult(rc, "load camera");
    if (rc != 0 && !isPattern(cam)) fail("a failed camera load changed the record");
    if (rc == 0) {
        checkNotOutside(cam, data, size);
        rc = pexalSaveCamera(dir.c_str(), "resaved.csv", 7, &cam);
        checkResult(rc, "save camera");
        if (rc == 0) {
            expected.insert("resaved.csv");
            CameraDesc again;
            checkResult(pexalLoadCamera(dir.c_str(), "resaved.csv", &again), "load saved camera");
        }
    }

    CameraDesc cam0, cam1;
    fillPattern(cam0);
    fillPattern(cam1);
    rc = pexalLoadStereoPair(dir.c_str(), "stereo.csv", &cam0, &cam1);
    checkResult(rc, "load stereo pair");
    if (rc != 0 && (!isPattern(cam0) || !isPattern(cam1)))
        fail("a failed stereo-pair load changed a record");
    if (rc == 0) {
        checkNotOutside(cam0, data, size);
        checkNotOutside(cam1, data, size);
        rc = pexalSaveStereoPair(dir.c_str(), "stereo_data_re.csv", &cam0, &cam1);
        checkResult(rc, "save stereo pair");
        // A failed save may have written the camera files before it stopped.
        const std::set<std::string> now = listDir(dir);
        for (const char* n : {"cam0_data_re.csv", "cam1_data_re.csv"}) {
            if (now.count(n) != 0) expected.insert(n);
        }
        if (rc == 0) {
            expected.insert("stereo_data_re.csv");
            CameraDesc a, b;
            checkResult(pexalLoadStereoPair(dir.c_str(), "stereo_data_re.csv", &a, &b),
                        "load saved stereo pair");
        }
    }

    if (listDir(base) != std::set<std::string>{"d", "camera.csv", "stereo.csv"})
        fail("a file appeared outside the directory");
    if (listDir(dir) != expected) fail("the directory holds a file no call named");
    if (listDir(dir + "/sub") != std::set<std::string>{"camera.csv"})
        fail("the subdirectory holds a file no call named");
    removeTree(dir);
    return 0;
}
