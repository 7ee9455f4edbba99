#!/usr/bin/env bash
# Fails, naming file and line, when a firmware routine that returns an
# EFI_STATUS is declared without [[nodiscard]]: a status dropped by a caller
# is then a compile error. A definition in a .cpp file may leave the
# attribute to its declaration in a header.
set -euo pipefail
root=${1:?usage: check-firmware-nodiscard.sh SOURCE_DIR FIRMWARE_DIR...}
shift

# A routine returning EFI_STATUS, as the first thing on its line.
pattern='^[[:space:]]*(extern "C" )?(\[\[nodiscard\]\] )?((inline|static|constexpr) )*EFI_STATUS[[:space:]]+(EFIAPI[[:space:]]+)?[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\('
name_of() { sed -E 's/.*EFI_STATUS[[:space:]]+(EFIAPI[[:space:]]+)?([A-Za-z_][A-Za-z0-9_]*).*/\2/'; }

cd "$root"
headers=() sources=()
for dir in "$@"; do
  [ "$dir" = include ] && continue  # the PI records, for C modules as well
  while IFS= read -r file; do headers+=("$file"); done < <(find "$dir" -name '*.h' | sort)
  while IFS= read -r file; do sources+=("$file"); done < <(find "$dir" -name '*.cpp' | sort)
done

declared=$(grep -h -E "$pattern" "${headers[@]}" | grep -F '[[nodiscard]]' | name_of | sort -u)
bad=0
for file in "${headers[@]}" "${sources[@]}"; do
  while IFS=: read -r line text; do
    case "$text" in *'[[nodiscard]]'*) continue ;; esac
    if [[ "$file" == *.cpp ]] && grep -qx "$(echo "$text" | name_of)" <<<"$declared"; then continue; fi
    echo "$file:$line: an EFI_STATUS routine without [[nodiscard]]: $(echo "$text" | sed 's/^[[:space:]]*//')"
    bad=1
  done < <(grep -n -E "$pattern" "$file" || true)
done
if [ "$bad" -ne 0 ]; then exit 1; fi
echo "firmware: every EFI_STATUS routine is [[nodiscard]]"
