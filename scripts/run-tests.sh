#!/usr/bin/env bash
# The test command: builds the library and runs every test, in stages that
# run side by side, each with a log of its own (build/logs/<stage>.log):
#
#   checks   the format check and the include-order check
#   release  the release build (with the benchmarks and examples) and its tests
#   asan     the AddressSanitizer + UndefinedBehaviorSanitizer build and its
#            tests (those labelled slow left out)
#   i686     the 32-bit Linux build and its tests
#   win32    the 32-bit Windows DLL, its export table, and its tests under wine
#   compare  the same bytes from both example hosts of the release, i686 and
#            win32 builds (started once those three have passed)
#   fuzz     the libFuzzer targets, PEXAL_FUZZ_SECONDS (default 60) each
#
# PEXAL_JOBS (default: every core) is how many compilers, linkers and test
# programs run at once over all the stages: they share that many job slots
# (scripts/job-slot.sh), so a stage whose build is done leaves its share to
# the others. The first stage to fail stops the others; the script then names
# it, prints the end of its log and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh test windows

jobs=${PEXAL_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "PEXAL_JOBS must be a whole number above 0, not '$jobs'" >&2
  exit 2
fi
# Tests of a build run over this many slots (the sanitizer tests, the
# longest, over at least this many and at most all).
half=$(((jobs + 1) / 2))
fuzz_seconds=${PEXAL_FUZZ_SECONDS:-60}
logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*

# The job slots: a pipe holding one byte per free slot. Compilers and linkers
# take one each through the launcher that every build below is configured
# with; a stage's tests take theirs with take_slots.
export PEXAL_JOB_SLOTS=$PWD/build/job-slots
rm -rf "$PEXAL_JOB_SLOTS"
mkdir -p "$PEXAL_JOB_SLOTS"
mkfifo "$PEXAL_JOB_SLOTS/fifo"
: >"$PEXAL_JOB_SLOTS/lock"
exec 8<>"$PEXAL_JOB_SLOTS/fifo" 9>>"$PEXAL_JOB_SLOTS/lock"
give_slots() { printf "%$1s" "" | tr ' ' '+' >&8; }
# take_slots N [LEAST]: takes up to N slots into $taken, waiting for the
# first LEAST (default 1) and then up to 10 s for the rest (a compiler of
# another stage may hold its slot for minutes; the slots already taken would
# wait idle meanwhile). ctest cannot take more slots once it runs, so the
# longest test run waits for more than one. The lock keeps the slots given
# back meanwhile from the compilers.
take_slots() {
  local slot least=${2:-1} t0
  taken=0
  flock 9
  while ((taken < $1)); do
    if ((taken < least)); then
      IFS= read -r -n 1 -u 8 slot
      t0=$SECONDS
    elif ! IFS= read -r -n 1 -t 1 -u 8 slot; then
      ((SECONDS - t0 < 10)) || break
      continue
    fi
    taken=$((taken + 1))
  done
  flock -u 9
}
give_slots "$jobs"
slot=$PWD/scripts/job-slot.sh
# Given as options, not in the environment: CMake's compiler checks while
# configuring would take slots too, and wait for them.
launchers=(-DCMAKE_C_COMPILER_LAUNCHER="$slot" -DCMAKE_CXX_COMPILER_LAUNCHER="$slot"
  -DCMAKE_C_LINKER_LAUNCHER="$slot" -DCMAKE_CXX_LINKER_LAUNCHER="$slot")
export PEXAL_JOBS=$jobs

# wine runs headless with a prefix of its own in the build folder (the win32
# and compare stages share it).
export WINEDEBUG=-all WINEPREFIX="$PWD/build/win32/wine-prefix" DISPLAY=

# ---- steps of the stages (each stage runs in a subshell of its own)

# step NAME COMMAND...: runs one step of the stage and notes its time.
step() {
  local name=$1 t0=$SECONDS
  shift
  echo "$name" >"$logs/$stage.step"
  echo "== $stage: $name"
  "$@"
  echo "$name $((SECONDS - t0))" >>"$logs/$stage.times"
}
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "${launchers[@]}" "$@"
}
build() { cmake --build "$1" -j "$jobs"; }
# run_tests SLOTS LEAST DIR CTEST-OPTION...: the tests of DIR over up to
# SLOTS job slots, at least LEAST.
run_tests() {
  local dir=$3 status=0 taken
  take_slots "$1" "$2"
  shift 3
  echo "ctest over $taken job slots"
  ctest --test-dir "$dir" -j "$taken" --output-on-failure "$@" || status=$?
  give_slots "$taken"
  return "$status"
}

# GoogleTest for a target other than the host's, built from Debian's
# sources into build/gtest-<name>/prefix: gtest_for <name> <toolchain file>.
gtest_for() {
  local dir=build/gtest-$1
  [ -f "$dir/prefix/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  cmake -S /usr/src/googletest -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launchers[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/$2" -DCMAKE_INSTALL_PREFIX="$PWD/$dir/prefix" -DBUILD_GMOCK=OFF
  build "$dir/build"
  cmake --install "$dir/build"
}
gtest_dir() { echo "$PWD/build/gtest-$1/prefix/lib/cmake/GTest"; }

stage_checks() {
  step format "$slot" bash -c "git ls-files -z -- 'src/*.h' 'src/*.cpp' 'include/*.h' 'tests/*.h' \
    'tests/*.cpp' 'bench/*.cpp' 'examples/*.cpp' 'examples/*.c' 'fuzz/*.h' 'fuzz/*.cpp' \
    | xargs -0 -r clang-format --dry-run -Werror"
  step includes "$slot" python3 scripts/check-includes.py
}

stage_release() {
  step configure configure build/release -DCMAKE_BUILD_TYPE=Release -DPEXAL_BUILD_BENCH=ON \
    -DPEXAL_BUILD_TESTS=ON -DPEXAL_BUILD_EXAMPLES=ON
  step build build build/release
  step tests run_tests "$half" 1 build/release --timeout 600
}

# The sanitizer build at -O1, with line tables only (-g1) and without GCC's
# points-to analysis (-fno-tree-pta): the same checks, and the reports still
# name function, file and line, while the large inlined routines (the tile
# rasteriser's element routines, the Newton solver) compile in a third to a
# quarter of the time they take at -O2 -g, where GCC spends it on the
# sanitizers' many memory objects.
asan_flags="-O1 -g1 -fno-tree-pta -DNDEBUG"
stage_asan() {
  step configure configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEXAL_SANITIZE=ON \
    -DPEXAL_BUILD_EXAMPLES=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$asan_flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$asan_flags"
  step build build build/asan
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  step tests run_tests "$jobs" "$half" build/asan --timeout 900 -LE slow
}

stage_i686() {
  step gtest gtest_for linux-i686 cmake/toolchains/linux-i686.cmake
  step configure configure build/i686 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-i686.cmake -DGTest_DIR="$(gtest_dir linux-i686)"
  step build build build/i686
  step tests run_tests "$half" 1 build/i686 --timeout 600
}

# The wine prefix is made while GoogleTest builds; the test discovery at
# build time runs the test programs under wine already.
stage_win32() {
  mkdir -p "$WINEPREFIX"
  "$slot" wineboot --init &
  local boot=$!
  step gtest gtest_for mingw-i686 cmake/toolchains/mingw-i686.cmake
  step wineboot wait "$boot"
  step configure configure build/win32 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake -DGTest_DIR="$(gtest_dir mingw-i686)"
  step build build build/win32
  step exports ./scripts/check-exports.sh build/win32/bin/pexal.dll i686-w64-mingw32-objdump
  step tests wine_tests
}

# A test that fails under wine is run again, up to three times in all: wine
# itself now and then crashes a process, which a test of ours cannot tell
# from a fault; a real fault fails every time. Which tests needed another
# try, and how often, goes to build/logs/win32-retries.txt (printed at the
# end of the run), so that a fault in the DLL does not hide behind them.
wine_tests() {
  local status=0
  run_tests "$half" 1 build/win32 --timeout 900 --repeat until-pass:3 | tee "$logs/win32-ctest.txt" ||
    status=$?
  ctest --test-dir build/win32 -N >"$logs/win32-names.txt"
  awk -v label="wine retries" -f scripts/ctest-retries.awk "$logs/win32-names.txt" \
    "$logs/win32-ctest.txt" >"$logs/win32-retries.txt"
  cat "$logs/win32-retries.txt"
  return "$status"
}

stage_compare() {
  step compare "$slot" ./scripts/compare-platforms.sh build/release build/i686 build/win32
}

# fuzz/run.sh builds the targets with the job slots' launcher (it sees
# PEXAL_JOB_SLOTS) and runs each target in a slot of its own.
stage_fuzz() {
  step fuzz ./fuzz/run.sh "$fuzz_seconds"
}

# ---- the stages side by side

declare -A pid=() began=()
# The longest stages start first, so that their compilers queue first.
stages=(asan win32 fuzz i686 release checks)
t_start=$SECONDS

start_stage() {
  local s=$1
  set -m
  (
    trap - EXIT INT TERM
    stage=$s
    "stage_$s"
    # The processor time of everything the stage ran (user and system; the
    # second line). Not through a pipe: `times` in a pipe runs in a process
    # of its own, which has waited for nothing.
    times >"$logs/$s.cpu"
  ) >"$logs/$s.log" 2>&1 &
  set +m
  pid[$s]=$!
  began[$s]=$SECONDS
}

clock() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# The stage's time, its steps' times and its processor time.
stage_times() {
  local s=$1 parts=() name secs joined
  if [ -f "$logs/$s.times" ]; then
    while read -r name secs; do parts+=("$name $(clock "$secs")"); done <"$logs/$s.times"
  fi
  if [ -s "$logs/$s.cpu" ]; then
    secs=$(awk 'NR == 2 {
      for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
      printf "%d\n", t }' "$logs/$s.cpu")
    parts+=("processor time $(clock "$secs")")
  fi
  joined=$(IFS=,; echo "${parts[*]}")
  echo "$(clock $((SECONDS - began[$s])))${joined:+ (${joined//,/, })}"
}

# Stops every stage still running: each is a process group of its own
# (ninja and ctest pass the signal on to what they started).
stop_stages() {
  local s p i
  for s in "${!pid[@]}"; do kill -TERM -- "-${pid[$s]}" 2>/dev/null || true; done
  for ((i = 0; i < 10; i++)); do
    p=0
    for s in "${!pid[@]}"; do kill -0 -- "-${pid[$s]}" 2>/dev/null && p=1; done
    ((p)) || break
    sleep 1
  done
  for s in "${!pid[@]}"; do kill -KILL -- "-${pid[$s]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pid=()
  wineserver -k 2>/dev/null || true
}
trap 'echo "interrupted: stopping the stages"; stop_stages; exit 130' INT TERM

echo "pexal tests: ${#stages[@]} stages and compare, $jobs job slots, logs in $logs/"
for s in "${stages[@]}"; do start_stage "$s"; done
passed=()
while ((${#pid[@]})); do
  done_pid=
  status=0
  wait -n -p done_pid "${pid[@]}" || status=$?
  s=
  for k in "${!pid[@]}"; do [ "${pid[$k]}" = "$done_pid" ] && s=$k; done
  [ -n "$s" ] || continue
  unset "pid[$s]"
  if ((status != 0)); then
    failed_step=$(cat "$logs/$s.step" 2>/dev/null || echo "?")
    printf '  %-8s FAILED in %s after %s; log %s, its end:\n' "$s" "$failed_step" \
      "$(clock $((SECONDS - began[$s])))" "$logs/$s.log"
    tail -n 60 "$logs/$s.log" | sed 's/^/    /'
    if ((${#pid[@]})); then echo "stopping the other stages (${!pid[*]})"; fi
    stop_stages
    exit 1
  fi
  printf '  %-8s passed in %s\n' "$s" "$(stage_times "$s")"
  echo "$s $((began[$s] - t_start)) $((SECONDS - t_start))" >>"$logs/timeline.txt"
  passed+=("$s")
  if [[ -z "${began[compare]+set}" && " ${passed[*]} " == *" release "* &&
    " ${passed[*]} " == *" i686 "* && " ${passed[*]} " == *" win32 "* ]]; then
    start_stage compare
  fi
done
wineserver -k 2>/dev/null || true
sed 's/^/  /' "$logs/win32-retries.txt"
echo "all tests passed in $(clock $((SECONDS - t_start))) ($jobs job slots)"
