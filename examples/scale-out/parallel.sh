#!/usr/bin/env bash
# Renders the whole render_frames sequence in slices, several processes at
# once, with GNU parallel (Debian package "parallel"):
#
#   examples/scale-out/parallel.sh PROGRAM OUT [SLICE] [PROCESSES]
#
# PROGRAM is the built render_frames (build/release/examples/render_frames),
# OUT the directory for the images; SLICE frames per process (default 10),
# PROCESSES at once (default 3), each with its share of this machine's
# cores. Over several machines, add `--sshloginfile FILE` to the parallel
# line (with PROGRAM at the same path on every machine and OUT on a file
# system that every machine sees): each slice then runs on whichever
# machine is free.
set -euo pipefail
program=$(realpath "$1")
out=$2
slice=${3:-10}
processes=${4:-3}
frames=120 # the length of render_frames' sequence
threads=$(($(nproc) / processes))
((threads >= 1)) || threads=1
mkdir -p "$out"
# One line per slice: its first frame. A failed slice stops the others and
# the script's exit status says so; render it again alone with
# `PROGRAM OUT FIRST SLICE`.
seq 0 "$slice" $((frames - 1)) |
  parallel --jobs "$processes" --halt now,fail=1 "$program" "$out" {} "$slice" "$threads"
