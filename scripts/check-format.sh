#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from .clang-format. Tables that
# read better as tables are fenced with clang-format off/on in the source.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: the files above differ from .clang-format; run clang-format -i on them" >&2
  exit 1
fi
echo "format: ${#files[@]} files match .clang-format"
