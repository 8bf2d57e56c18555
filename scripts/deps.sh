#!/usr/bin/env bash
# Installs the Debian packages that a group of commands needs, when missing:
#
#   scripts/deps.sh GROUP...
#
#   example  compiler, CMake and Ninja: build, install and run the example
#   test     everything the test command uses (GoogleTest, Google Benchmark,
#            clang and its sanitizer runtime, 32-bit multilib, clang-format,
#            image tools for the independent file readers, pkg-config,
#            python3 for the include-order check, python3-numpy for the
#            Python example, qemu-user for the CPU check under emulated CPUs)
#   windows  the 32-bit Windows cross compilers and wine (i386) for the DLL
#            stage of the test command
#
# A group is one line in the table below; a new group is a new line. On a
# fresh machine another apt process (unattended upgrades) often holds the
# package lock for minutes: apt waits for it (PEXAL_APT_LOCK_TIMEOUT seconds,
# default 1800) instead of failing.
set -euo pipefail

declare -A groups=(
  [example]="cmake ninja-build g++"
  [test]="cmake ninja-build g++ g++-multilib libgtest-dev libgmock-dev libbenchmark-dev
          clang-format imagemagick libtiff-tools netpbm clang libclang-rt-14-dev pkg-config python3
          python3-numpy qemu-user"
  [windows]="g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32"
)

if (($# == 0)); then
  echo "usage: $0 GROUP...   (groups: ${!groups[*]})" >&2
  exit 2
fi

pkgs=()
for g in "$@"; do
  if [[ -z "${groups[$g]+set}" ]]; then
    echo "deps.sh: unknown group '$g' (groups: ${!groups[*]})" >&2
    exit 2
  fi
  read -r -a list <<<"$(echo ${groups[$g]})"
  pkgs+=("${list[@]}")
done

missing=()
for p in "${pkgs[@]}"; do
  [[ " ${missing[*]-} " == *" $p "* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
lock_timeout="${PEXAL_APT_LOCK_TIMEOUT:-1800}"
apt_get=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_timeout")

# apt-get update takes the list lock, which DPkg::Lock::Timeout does not
# cover on every apt version: wait for it here first.
wait_for_lock() {
  local lock=$1 waited=0
  command -v fuser >/dev/null 2>&1 || return 0
  while "${sudo_cmd[@]}" fuser "$lock" >/dev/null 2>&1; do
    ((waited == 0)) && echo "waiting for $lock (held by another package manager)"
    ((waited >= lock_timeout)) && break
    sleep 2
    waited=$((waited + 2))
  done
}
wait_for_lock /var/lib/apt/lists/lock
# wine32 is an i386 package: that architecture must be known to the update.
if [[ " ${missing[*]} " == *" wine32 "* ]]; then "${sudo_cmd[@]}" dpkg --add-architecture i386; fi
"${apt_get[@]}" update -qq
wait_for_lock /var/lib/dpkg/lock-frontend
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
