#!/usr/bin/env bash
# Writes the pictures of docs/function-shaders.md again: runs the example
# program examples/function_shaders.c from a build tree (default
# build/release; it must have been built with -DPEXAL_BUILD_EXAMPLES=ON) and
# turns its 320 x 320 bmp files into 160 x 160 8-bit grey PNGs under
# docs/figures/. Needs ImageMagick (scripts/deps.sh test).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
cmake --build "$build" --target function_shaders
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
