#!/usr/bin/env bash
# Installs every package the project needs. Idempotent; run as root (or with
# sudo available) on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
  liblzma-dev zlib1g-dev
  gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  clang libclang-rt-14-dev clang-format clang-tidy
  valgrind
  # Loads a module's symbols in the README's walkthrough.
  gdb
  # scripts/run-benchmarks.sh: whole-process timings and the benchmarks' JSON.
  hyperfine jq xz-utils gzip
  # The ia32 build: the firmware for i686, its PE32 modules, and the i386
  # liblzma it links.
  gcc-multilib g++-multilib gcc-mingw-w64-i686 liblzma-dev:i386
  # The machine model the ia32 build boots on.
  qemu-system-x86
  # Opens the boot report page in a test.
  chromium
)

# QEMU's package depends on prebuilt PC firmware (SeaBIOS, iPXE ROMs) and
# recommends more (OVMF). This project boots only its own firmware and must
# not install any other, so a local package stands in for the two it depends
# on; QEMU then starts with -bios and no option ROMs.
readonly firmware_placeholder=pei-core-no-prebuilt-firmware

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi

if ! dpkg-query -W -f='${Status}' "$firmware_placeholder" 2>/dev/null | grep -q "install ok installed"; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/pkg/DEBIAN"
  cat >"$work/pkg/DEBIAN/control" <<CONTROL
Package: $firmware_placeholder
Version: 1
Architecture: all
Maintainer: PEI core project <root@localhost>
Provides: seabios, ipxe-qemu
Conflicts: seabios, ipxe-qemu, ovmf
Description: stands in for prebuilt PC firmware
 Lets qemu-system-x86 install without SeaBIOS and the iPXE ROMs; the
 project boots QEMU only with the firmware it builds itself.
CONTROL
  dpkg-deb --build "$work/pkg" "$work/placeholder.deb" >/dev/null
  $sudo dpkg -i "$work/placeholder.deb" >/dev/null
fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
