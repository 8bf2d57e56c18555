#!/usr/bin/env bash
# Builds the library and runs every test: the release build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the 32-bit Linux
# build, the 32-bit Windows DLL with its tests under wine, the format
# check and the include-order check.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh test
jobs=$(nproc)

echo "== format check"
git ls-files -z -- 'src/*.h' 'src/*.cpp' 'include/*.h' 'tests/*.h' 'tests/*.cpp' 'bench/*.cpp' 'examples/*.cpp' 'examples/*.c' 'fuzz/*.h' 'fuzz/*.cpp' \
  | xargs -0 -r clang-format --dry-run -Werror

echo "== include order"
python3 scripts/check-includes.py

echo "== release build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPEXAL_BUILD_BENCH=ON \
  -DPEXAL_BUILD_TESTS=ON -DPEXAL_BUILD_EXAMPLES=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600

echo "== sanitizer build and tests"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEXAL_SANITIZE=ON -DPEXAL_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 900 -LE slow

# GoogleTest for a target other than the host's, built from Debian's
# sources: gtest_for <name> <toolchain file>; prints the package directory.
gtest_for() {
  local dir=build/gtest-$1
  if [ ! -f "$dir/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/$2" -DCMAKE_INSTALL_PREFIX="$PWD/$dir/prefix" -DBUILD_GMOCK=OFF >/dev/null
    cmake --build "$dir/build" -j "$jobs" >/dev/null
    cmake --install "$dir/build" >/dev/null
  fi
  echo "$PWD/$dir/prefix/lib/cmake/GTest"
}

echo "== 32-bit Linux build and tests"
cmake -S . -B build/i686 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-i686.cmake \
  -DGTest_DIR="$(gtest_for linux-i686 cmake/toolchains/linux-i686.cmake)" >/dev/null
cmake --build build/i686 -j "$jobs"
ctest --test-dir build/i686 -j "$jobs" --output-on-failure --timeout 600

echo "== 32-bit Windows build (pexal.dll), its export table, and its tests under wine"
./scripts/deps.sh windows
# wine runs headless with a prefix of its own in the build folder; the test
# discovery at build time runs the test programs under wine too.
export WINEDEBUG=-all WINEPREFIX="$PWD/build/win32/wine-prefix" DISPLAY=
mkdir -p "$WINEPREFIX"
cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake \
  -DGTest_DIR="$(gtest_for mingw-i686 cmake/toolchains/mingw-i686.cmake)" >/dev/null
cmake --build build/win32 -j "$jobs"
./scripts/check-exports.sh build/win32/bin/pexal.dll i686-w64-mingw32-objdump
# A test that fails under wine is run again (up to three times): wine
# itself now and then crashes a process, which a test of ours cannot tell
# from a fault; a real fault fails every time.
ctest --test-dir build/win32 -j "$jobs" --output-on-failure --timeout 900 --repeat until-pass:3

echo "== the same bits on Linux x86-64, Linux i686 and Windows i686"
./scripts/compare-platforms.sh build/release build/i686 build/win32

if [ -x fuzz/run.sh ]; then
  echo "== fuzz targets"
  ./fuzz/run.sh "${PEXAL_FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
