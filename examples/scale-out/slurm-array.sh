#!/bin/bash
# The render_frames sequence as a Slurm array job: task i renders the frames
# i * 10 to i * 10 + 9, on whichever node the scheduler gives it.
#
#   OUT=$HOME/frames sbatch examples/scale-out/slurm-array.sh
#
# OUT must be a directory that every node sees; the program is looked up
# beside the submission directory's build tree (PROGRAM overrides it).
#SBATCH --job-name=pexal-frames
#SBATCH --array=0-11
#SBATCH --cpus-per-task=8
#SBATCH --output=pexal-frames-%A_%a.log
set -euo pipefail
slice=10
program=${PROGRAM:-$SLURM_SUBMIT_DIR/build/release/examples/render_frames}
first=$((SLURM_ARRAY_TASK_ID * slice))
mkdir -p "$OUT"
exec "$program" "$OUT" "$first" "$slice" "$SLURM_CPUS_PER_TASK"
