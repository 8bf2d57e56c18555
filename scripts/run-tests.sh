#!/usr/bin/env bash
# Builds the library and runs every test: the release build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the format check.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh test
jobs=$(nproc)

echo "== format check"
git ls-files -z -- 'src/*.h' 'src/*.cpp' 'include/*.h' 'tests/*.h' 'tests/*.cpp' 'bench/*.cpp' 'examples/*.cpp' 'fuzz/*.h' 'fuzz/*.cpp' \
  | xargs -0 -r clang-format --dry-run -Werror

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

if [ -x fuzz/run.sh ]; then
  echo "== fuzz targets"
  ./fuzz/run.sh "${PEXAL_FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
