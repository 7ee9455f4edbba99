#!/usr/bin/env bash
# The firmware must build with clang as well as with gcc: the fuzzers and a
# freestanding build may use either. Checks every firmware source with
# clang's front end and the firmware's own flags; skipped (77) without clang.
#
#   check-firmware-clang.sh SOURCE-DIR FOLDER...
set -euo pipefail
root=${1:?usage: check-firmware-clang.sh SOURCE-DIR FOLDER...}
shift
cxx=${CXX_CLANG:-clang++}
command -v "$cxx" >/dev/null || { echo "no $cxx: not checked"; exit 77; }
cd "$root"

flags=(-std=c++20 -fsyntax-only -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
       -Wall -Wextra -Wno-missing-field-initializers -Werror -I. -Iinclude)
status=0
while IFS= read -r source; do
  "$cxx" "${flags[@]}" "$source" || { echo "$source does not compile with $cxx"; status=1; }
done < <(find "$@" -type f -name '*.cpp' | sort)
[ $status -eq 0 ] && echo "firmware: every source compiles with $cxx"
exit $status
