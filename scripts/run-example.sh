#!/usr/bin/env bash
# Builds and installs the library, then runs the example host
# (examples/plate_stereo.cpp): a speckle-textured plate, stretched and bent
# over five frames, seen by a stereo pair of cameras, rendered as 8-bit tiff
# files into out/ (or the directory given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out}"
./scripts/deps.sh example
# The example needs no test framework: the tests are left out of this build
# tree's configuration (the test command configures them back in).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPEXAL_BUILD_EXAMPLES=ON \
  -DPEXAL_BUILD_TESTS=OFF -DPEXAL_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target pexal plate_stereo
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" cmake --install build/release
# Refresh the loader cache so that programs find the new libpexal.so.N.
"${sudo_cmd[@]}" ldconfig
build/release/examples/plate_stereo "$out"
# An independent reader's view of one of the images.
if command -v identify >/dev/null 2>&1; then
  identify "$out/quad4/cam0_frame4.tiff"
fi
