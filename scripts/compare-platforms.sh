#!/usr/bin/env bash
# Renders the same requests with both example hosts (plate_stereo in C++,
# render_check in C) of each build given and compares every byte they write
# (memory output and files) with those of the first build.
#   scripts/compare-platforms.sh build/release build/i686 build/win32
# A build made with the mingw toolchain runs under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/compare
rm -rf "$out"
reference=""
status=0
for build in "$@"; do
  name=$(basename "$build")
  dest="$PWD/$out/$name"
  mkdir -p "$dest/render_check" "$dest/plate_stereo"
  if [ -f "$build/bin/pexal.dll" ]; then
    # Programs find pexal.dll beside them; paths are given in wine's form.
    (cd "$build/bin" &&
      wine render_check.exe "$(winepath -w "$dest/render_check")" >/dev/null &&
      wine plate_stereo.exe "$(winepath -w "$dest/plate_stereo")" >/dev/null)
  else
    "$build/examples/render_check" "$dest/render_check" >/dev/null
    "$build/examples/plate_stereo" "$dest/plate_stereo" >/dev/null
  fi
  files=$(find "$dest" -type f | wc -l)
  if [ -z "$reference" ]; then
    reference=$dest
    echo "$name: $files files"
    continue
  fi
  if diff -r -q "$reference" "$dest" >"$out/$name.diff"; then
    echo "$name: $files files, byte-identical to $(basename "$reference")"
  else
    echo "$name: $(wc -l <"$out/$name.diff") of $files files differ from $(basename "$reference"):"
    head -n 20 "$out/$name.diff"
    status=1
  fi
done
exit $status
