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
folders=$(find . -maxdepth 2 -name .clang-tidy -type l -printf '%h\n' | sed 's|^\./||' | grep -vx qemu | sort)
mapfile -t sources < <(for folder in $folders; do git ls-files "$folder/*.cpp"; done)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
fail() {
  grep -E 'error:|warning:' "$log" | sort -u >&2 || cat "$log" >&2
  echo "tidy: findings in $1" >&2
  exit 1
}
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$log" 2>&1 ||
  fail "the firmware folders"

# qemu/ is built only for QEMU's machine, its modules by the cross compiler
# (the DXE stub for x86_64, the rest for i686), so no compile database holds
# it: each source is checked with the flags of its target.
common=(-ffreestanding -fno-builtin -Iinclude -I. -Ipeims)
mapfile -t qemu_sources < <(git ls-files 'qemu/*.c' 'qemu/*.cpp')
for source in "${qemu_sources[@]}"; do
  case "$source" in
    qemu/dxe_stub.c) target=(--target=x86_64-w64-mingw32 -std=c11) ;;
    *.cpp) target=(-m32 -std=c++20 -fno-exceptions -fno-rtti -include qemu/q35_platform.h -DPEI_PCI_EXPRESS_BASE=Q35_PCI_EXPRESS_BASE) ;;
    *) target=(-m32 -std=c11) ;;
  esac
  clang-tidy --quiet "$source" -- "${common[@]}" "${target[@]}" >>"$log" 2>&1 || fail qemu/
done
echo "tidy: $((${#sources[@]} + ${#qemu_sources[@]})) firmware sources clean ($(echo $folders qemu | tr '\n' ' '))"
