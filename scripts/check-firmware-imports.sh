#!/usr/bin/env bash
# Fails when the firmware library needs anything from outside itself beyond
# what a freestanding build provides: the compiler's memory routines, liblzma
# (called with the firmware's own allocator), the stack protector and the
# sanitizers' runtime in instrumented builds.
set -euo pipefail
archive=${1:?usage: check-firmware-imports.sh libfirmware.a}

defined=$(nm --defined-only "$archive" 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u)
undefined=$(nm -u "$archive" 2>/dev/null | awk 'NF == 2 { print $2 }' | sort -u)
external=$(comm -23 <(echo "$undefined") <(echo "$defined"))

allowed='^(memcpy|memmove|memset|memcmp|lzma_.*|__stack_chk_fail|__asan_.*|__ubsan_.*|__sanitizer_.*|_GLOBAL_OFFSET_TABLE_)$'
bad=$(echo "$external" | grep -v -E "$allowed" | grep -v '^$' || true)
if [ -n "$bad" ]; then
  echo "firmware imports symbols a freestanding build does not provide:"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
echo "firmware imports: only freestanding symbols"
