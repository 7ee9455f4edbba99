#!/usr/bin/env bash
# Every shared header must compile on its own as C, with the host compiler and
# with the cross compiler the modules are built with.
set -euo pipefail
include_dir=${1:?usage: check-c-headers.sh INCLUDE-DIR}
status=0
for compiler in gcc x86_64-w64-mingw32-gcc; do
  command -v "$compiler" >/dev/null || continue
  for header in "$include_dir"/*.h "$include_dir"/ppi/*.h; do
    if ! echo "#include \"$header\"" | "$compiler" -x c -std=c11 -fsyntax-only -Wall -Werror -I "$include_dir" -; then
      echo "$header does not compile as C with $compiler"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "shared headers: all compile as C"
exit $status
