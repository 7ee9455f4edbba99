#!/usr/bin/env bash
# Fails when a firmware folder includes a header from a folder it may not
# use, so the folders keep one direction: the core's entry runs the hook
# lists, the hook lists name the subsystems' hooks, and the subsystems meet
# only through include/ and platform/. core/README.md shows the same table.
#
#   check-firmware-layers.sh SOURCE-DIR FOLDER...
#
# FOLDER... are the firmware folders the build compiles; each needs a rule
# below. Quoted includes are resolved as the compiler does: next to the
# including file, then in include/, then from the top of the tree.
set -euo pipefail
root=${1:?usage: check-firmware-layers.sh SOURCE-DIR FOLDER...}
shift
cd "$root"

# The folders each folder may include besides itself.
declare -A allowed=(
  [include]=""
  [platform]="include"
  [statuscode]="include platform"
  [decompress]="include platform"
  [dxeipl]="include platform"
  [variables]="include platform"
  [cmos]="include platform"
  [hooks]="include platform statuscode decompress dxeipl variables cmos"
  [core]="include platform hooks"
)

status=0
for folder in "$@"; do
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "$folder: a firmware folder without a layer rule in $0"
    status=1
    continue
  fi
  while IFS= read -r file; do
    while IFS=: read -r line name; do
      if [ -f "$(dirname "$file")/$name" ]; then
        target=$(realpath --relative-to=. "$(dirname "$file")/$name")
      elif [ -f "include/$name" ]; then
        target="include/$name"
      elif [ -f "$name" ]; then
        target=$name
      else
        echo "$file:$line: \"$name\" is not a header of this tree"
        status=1
        continue
      fi
      used=${target%%/*}
      if [ "$used" != "$folder" ] && [[ " ${allowed[$folder]} " != *" $used "* ]]; then
        echo "$file:$line: $folder/ may not include $target"
        status=1
      fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
      sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.S' \) | sort)
done
[ $status -eq 0 ] && echo "firmware folders: every include follows the layers"
exit $status
