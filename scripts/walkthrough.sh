#!/usr/bin/env bash
# Runs the README's walkthrough as it stands there: the PEIM's source and
# its manifest entry are taken from the README's code blocks, built,
# added to a copy of the demo manifest, booted, and its symbols loaded in
# gdb, in a folder outside the clone. MODULE_FLAGS lists the flags the
# build compiles the sample modules with, one a line: the README's compile
# step must use every one of them.
# Usage: walkthrough.sh SOURCE_DIR PEISIM WORK_DIR MODULE_FLAGS
set -euo pipefail
source_dir=$(cd "$1" && pwd) peisim=$2 work=$3 module_flags=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work"

# The code block whose info string names the file.
block() { awk -v name="$1" '$0 ~ "^```[a-z]+ " name "$" {on=1; next} /^```/ {on=0} on' "$source_dir/README.md"; }
block hello_peim.c >hello_peim.c
block hello_peim.toml >hello_peim.toml
block battery.toml >battery.toml
block compile_hello.sh >compile_hello.sh
block debug_hello.sh >debug_hello.sh
[ -s hello_peim.c ] && [ -s hello_peim.toml ] && [ -s battery.toml ] && [ -s compile_hello.sh ] &&
  [ -s debug_hello.sh ] ||
  { echo "README lost the walkthrough's blocks" >&2; exit 1; }
while read -r flag; do
  [ -z "$flag" ] || grep -qF -- "$flag" compile_hello.sh ||
    { echo "the README compiles the PEIM without $flag, which the sample modules use" >&2; exit 1; }
done <"$module_flags"

# 1. Read a boot.
"$peisim" boot >boot.txt
"$peisim" boot --log >/dev/null

# 2. The PEIM, compiled as the README says.
src=$source_dir bash -eu compile_hello.sh

# 3. Into a copy of the demo manifest, at the end of the boot volume.
awk 'FNR == NR {entry = entry $0 "\n"; next}
     /^# -+ volumes the layout table publishes/ {printf "%s\n", entry}
     {print}' hello_peim.toml "$source_dir/boards/demo.toml" >my_board.toml
grep -q HelloPeim my_board.toml

# 4. Build and look.
"$peisim" build my_board.toml -o my_board.bin
"$peisim" fv my_board.bin >fv.txt && grep -q HelloPeim fv.txt
"$peisim" fv my_board.toml >fv_manifest.txt && grep -q HelloPeim fv_manifest.txt

# 5. Boot: the PEIM ran and showed its POST code.
"$peisim" boot my_board.bin --log --symbols . >log.txt
grep -q "0x5E" log.txt || { echo "no POST code 0x5E in the boot" >&2; exit 1; }
line=$(grep -o "add-symbol-file \./hello_peim.debug.efi 0x[0-9A-F]*" log.txt | head -1)
[ -n "$line" ] || { echo "the log gives no gdb line for HelloPeim" >&2; exit 1; }

# 6. gdb stops in the PEIM's first line and unwinds into the core.
peisim=$peisim bash -eu debug_hello.sh </dev/null >gdb.txt 2>&1 || { cat gdb.txt >&2; exit 1; }
grep -q 'EntryPoint (.*) at hello_peim.c:[0-9]' gdb.txt &&
  grep -q '^#0  EntryPoint ' gdb.txt && grep -q 'in PeiDispatcher .*core/dispatcher.cpp' gdb.txt ||
  { echo "gdb did not stop in HelloPeim with a backtrace into the core:" >&2; cat gdb.txt >&2; exit 1; }

# 7. The battery scenario meets its expectations on the new image.
"$peisim" scenario battery.toml my_board.bin >scenario.txt
grep -q 'Boot 4 "a good battery again"' scenario.txt
"$peisim" scenario battery.toml my_board.bin --json >scenario.json
echo "walkthrough: every step as the README says"
