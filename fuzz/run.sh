#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each over its checked-in seed corpus plus SECONDS of
# fuzzing. The targets run side by side, one process each; any crash, leak,
# timeout or sanitizer report fails the script and leaves the input under
# build/fuzz/artifacts/<target>/.
#
#   fuzz/run.sh SECONDS [TARGET...]     (SECONDS 0: the seed corpus only)
#
# New inputs the fuzzer finds collect in build/fuzz/corpus/<target>/ and are
# run again next time. PEXAL_FUZZ_BUILD_DIR changes the build directory;
# PEXAL_JOBS caps the parallel build jobs (default: every core). Under the
# test command (PEXAL_JOB_SLOTS set) each target runs in a job slot of its
# own (scripts/job-slot.sh), and each compiler of the build takes one.
#
# Long runs on several cores: start a target binary by hand with the options
# below plus -jobs=N -workers=N -runs=<per job> (each job reports its own
# stat::number_of_executed_units in fuzz-<job>.log).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
build=${PEXAL_FUZZ_BUILD_DIR:-build/fuzz}

# Under the test command, the compilers and linkers take its job slots.
launchers=()
if [ -n "${PEXAL_JOB_SLOTS:-}" ]; then
  for v in C_COMPILER CXX_COMPILER C_LINKER CXX_LINKER; do
    launchers+=("-DCMAKE_${v}_LAUNCHER=$PWD/scripts/job-slot.sh")
  done
fi
if [ ! -f "$build/build.ninja" ] || ((${#launchers[@]})); then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPEXAL_SANITIZE=ON -DPEXAL_BUILD_FUZZ=ON -DPEXAL_BUILD_TESTS=OFF \
    -DPEXAL_BUILD_EXAMPLES=OFF -DPEXAL_BUILD_BENCH=OFF "${launchers[@]}" >/dev/null
fi
cmake --build "$build" --target pexal_fuzz -j "${PEXAL_JOBS:-$(nproc)}"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for t in fuzz/fuzz_*.cpp; do
    t=$(basename "$t" .cpp)
    [ -x "$build/fuzz/$t" ] && targets+=("$t")
  done
fi

# The camera-file target makes and removes a directory of files per input:
# on a memory file system that costs a tenth of what a disk journal does.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
limit=(-max_total_time="$seconds")
[ "$seconds" -eq 0 ] && limit=(-runs=0)

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  ./scripts/job-slot.sh "$build/fuzz/$t" "${limit[@]}" "${dict[@]}" -timeout=30 -rss_limit_mb=4096 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)
    echo "$t: ${runs:-?} runs, no finding"
  else
    failed=1
    echo "$t: FAILED (log: $build/logs/$t.log)"
    tail -n 60 "$build/logs/$t.log"
  fi
done
exit "$failed"
