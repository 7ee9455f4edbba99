#!/usr/bin/env bash
# The corrupt-flash boot matrix: every region of the demo image damaged in
# turn, each boot in a child process, one table of what every boot did.
# Exits non-zero when a boot faulted (as peisim boot reports it), crashed or hung.
#
#   run-flash-matrix.sh [PRESET] [flash_matrix options: --every N --seconds S --json]
# PRESET is a configure preset (default asan: AddressSanitizer and UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=asan
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  preset=$1
  shift
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target flash_matrix >/dev/null
ASAN_OPTIONS="${ASAN_OPTIONS:-replace_intrin=0:intercept_memcmp=0:detect_leaks=0}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  "build/$preset/tools/flash_matrix/flash_matrix" "$@"
