#!/usr/bin/env bash
# Compares the export table of a pexal.dll with the functions the public
# header marks PEXAL_API: the same names, nothing more, nothing less.
# Usage: scripts/check-exports.sh path/to/pexal.dll [objdump]
set -euo pipefail
dll=$1
objdump=${2:-i686-w64-mingw32-objdump}
header="$(dirname "$0")/../include/pexal/pexal.h"
want=$(grep -oE '^PEXAL_API [A-Za-z0-9_]+ PEXAL_CALL (pexal[A-Za-z0-9_]+)\(' "$header" \
  | sed -E 's/.* (pexal[A-Za-z0-9_]+)\($/\1/' | sort)
# The names follow "[Ordinal/Name Pointer] Table" up to the next blank line.
have=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
  | grep -oE '^\s+\[ *[0-9]+\] [A-Za-z0-9_@]+$' | sed -E 's/.*\] //' | sort)
if [ -z "$want" ]; then
  echo "no PEXAL_API function found in $header" >&2
  exit 1
fi
if [ "$want" != "$have" ]; then
  echo "export table of $dll differs from the header's PEXAL_API functions:" >&2
  diff <(echo "$want") <(echo "$have") >&2 || true
  exit 1
fi
imports=$("$objdump" -p "$dll" | sed -n 's/^\tDLL Name: //p' | sort -u | tr '\n' ' ')
echo "$dll exports the $(echo "$want" | wc -l) header functions; imports: $imports"
