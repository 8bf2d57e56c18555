#!/usr/bin/env bash
# Installs the library of a build tree twice, as a user would, and builds
# examples/first_render.c against each installed tree the two ways a host
# does: with pkg-config and with find_package(pexal). Each program runs
# without LD_LIBRARY_PATH (it finds the library through its RPATH) and must
# write the same image.
#
#   check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR
#
# CC and CFLAGS (from the build's configuration) select the host compiler.
set -euo pipefail
build=$1 src=$2 work=$3
cc=${CC:-cc}
read -r -a cflags <<<"${CFLAGS:-}"
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "check_install: $*" >&2
  exit 1
}

# The file the loader picks for libpexal, without LD_LIBRARY_PATH.
loaded_pexal() {
  env -u LD_LIBRARY_PATH ldd "$1" | sed -n 's/.*libpexal[^ ]* => \([^ ]*\) .*/\1/p' | xargs -r readlink -f
}

# 1. A staged install (DESTDIR) of the default prefix: the library file, its
#    SONAME link and the linker's link, and the relocatable pkg-config file.
DESTDIR="$work/stage" cmake --install "$build" >/dev/null
pc=$(find "$work/stage" -name pexal.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc" ] || fail "no pexal.pc installed"
libdir=$(dirname "$(dirname "$pc")")
real=$(readlink -f "$libdir/libpexal.so")
soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ "$soname" =~ ^libpexal\.so\.[0-9]+$ ]] || fail "SONAME is '$soname'"
[ -L "$libdir/$soname" ] || fail "$soname is not a link"
[ "$(readlink -f "$libdir/$soname")" = "$real" ] || fail "$soname does not lead to $real"
[[ "$(basename "$real")" == "$soname".* ]] || fail "library file $(basename "$real") is not $soname.MINOR.PATCH"

# 2. pkg-config against the staged tree (found through the .pc file's own place).
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
read -r -a pc_flags <<<"$(pkg-config --cflags --libs pexal)"
pc_libdir=$(pkg-config --variable=libdir pexal)
[ "$(readlink -f "$pc_libdir")" = "$(readlink -f "$libdir")" ] || fail "pkg-config libdir $pc_libdir"
"$cc" "${cflags[@]}" -std=c11 -Wall -Wextra -Werror "$src/examples/first_render.c" "${pc_flags[@]}" \
  -Wl,-rpath,"$pc_libdir" -o "$work/first_render_pkgconfig"
mkdir -p "$work/out_pkgconfig"
env -u LD_LIBRARY_PATH "$work/first_render_pkgconfig" "$work/out_pkgconfig"
[ "$(loaded_pexal "$work/first_render_pkgconfig")" = "$real" ] ||
  fail "the pkg-config program does not load the staged library"

# 3. find_package(pexal) against an install into a prefix.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$src/examples/consumer" -B "$work/consumer" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${CFLAGS:-}" >/dev/null
cmake --build "$work/consumer" >/dev/null
mkdir -p "$work/out_cmake"
env -u LD_LIBRARY_PATH "$work/consumer/first_render" "$work/out_cmake"
[[ "$(loaded_pexal "$work/consumer/first_render")" == "$(readlink -f "$prefix")"/* ]] ||
  fail "the CMake program does not load the prefix's library"

cmp "$work/out_pkgconfig/first_cam0_frame0.tiff" "$work/out_cmake/first_cam0_frame0.tiff"
echo "check_install: both consumers built and rendered the same image"
