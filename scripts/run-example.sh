#!/usr/bin/env bash
# Builds and installs the library, then renders the example scene into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" cmake --install build/release
if [ -x build/release/examples/plate_stereo ]; then
  build/release/examples/plate_stereo out
else
  echo "the example host is not built yet; the library is installed"
fi
