#!/usr/bin/env bash
# Writes the pictures of docs/function-shaders.md and the README again: runs
# the example programs examples/function_shaders.c and
# examples/plate_stereo.cpp from a build tree (default build/release; it
# must have been built with -DPEXAL_BUILD_EXAMPLES=ON), turns the nine
# 320 x 320 bmp files into 160 x 160 8-bit grey PNGs and the last frame of
# the example's stereo pair (4-node plate) into one picture of both cameras
# side by side at a quarter of their size, under docs/figures/. Needs
# ImageMagick (scripts/deps.sh test).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
cmake --build "$build" --target function_shaders plate_stereo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/examples/function_shaders" "$work" >/dev/null
for f in "$work"/*.bmp; do
  name=$(basename "$f" .bmp)
  # -strip leaves out the time stamps, so the same pictures give the same files.
  convert "$f" -colorspace Gray -resize 160x160 -depth 8 -strip \
    "docs/figures/function-${name//_/-}.png"
  echo "docs/figures/function-${name//_/-}.png"
done

"$build/examples/plate_stereo" "$work/plate" >/dev/null
convert "$work/plate/quad4/cam0_frame4.tiff" "$work/plate/quad4/cam1_frame4.tiff" +append \
  -resize 25% -colorspace Gray -depth 8 -strip docs/figures/example-stereo-pair.png
echo docs/figures/example-stereo-pair.png
