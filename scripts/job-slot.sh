#!/usr/bin/env bash
# Runs a command in one of the job slots that the stages of the test command
# share, waiting until one is free:
#
#   scripts/job-slot.sh COMMAND [ARG...]
#
# scripts/run-tests.sh makes the slots (PEXAL_JOB_SLOTS names their
# directory: a pipe holding one byte per free slot, and a lock) and sets this
# script as the compiler and linker launcher of every build it configures, so
# that the compilers of all its builds together never outnumber the slots.
# Without PEXAL_JOB_SLOTS (a build tree used by hand later) the command runs
# straight away.
#
# A free slot is taken under the lock: a stage that takes several slots at
# once for its tests holds the lock until it has them all, and the slots that
# compilers give back meanwhile go to it first.
slots=${PEXAL_JOB_SLOTS:-}
if [ -z "$slots" ] || [ ! -p "$slots/fifo" ]; then
  exec "$@"
fi
exec 8<>"$slots/fifo" 9>>"$slots/lock"
flock 9
IFS= read -r -n 1 -u 8 slot
flock -u 9
"$@" 8>&- 9>&-
status=$?
printf '%s' "$slot" >&8
exit "$status"
