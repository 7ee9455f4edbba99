#!/usr/bin/env bash
# Runs clang-tidy with the firmware's configuration (.clang-tidy-firmware,
# linked from every firmware folder) over every firmware source, using the
# compile commands of a configured build tree. Any finding fails.
#
#   check-firmware-tidy.sh [BUILD-DIR]    (default build/debug)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json; configure first" >&2; exit 1; }
folders=$(find . -maxdepth 2 -name .clang-tidy -type l -printf '%h\n' | sed 's|^\./||' | sort)
mapfile -t sources < <(for folder in $folders; do git ls-files "$folder/*.cpp"; done)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$log" 2>&1; then
  grep -E 'error:|warning:' "$log" | sort -u >&2 || cat "$log" >&2
  echo "tidy: findings in the firmware folders" >&2
  exit 1
fi
echo "tidy: ${#sources[@]} firmware sources clean ($(echo $folders | tr '\n' ' '))"
