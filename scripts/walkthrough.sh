#!/usr/bin/env bash
# Runs the README's walkthrough as it stands there: the PEIM's source and
# its manifest entry are taken from the README's code blocks, built,
# added to a copy of the demo manifest, booted, and its symbols loaded in
# gdb. Usage: walkthrough.sh SOURCE_DIR PEISIM WORK_DIR
set -euo pipefail
source_dir=$1 peisim=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"

# The code block whose info string names the file.
block() { awk -v name="$1" '$0 ~ "^```[a-z]+ " name "$" {on=1; next} /^```/ {on=0} on' "$source_dir/README.md"; }
block hello_peim.c >hello_peim.c
block hello_peim.toml >hello_peim.toml
block battery.toml >battery.toml
[ -s hello_peim.c ] && [ -s hello_peim.toml ] && [ -s battery.toml ] ||
  { echo "README lost the walkthrough's blocks" >&2; exit 1; }

# 1. Read a boot.
"$peisim" boot >boot.txt
"$peisim" boot --log >/dev/null

# 2. The PEIM, compiled as the README says.
x86_64-w64-mingw32-gcc -O2 -g -ffreestanding -nostdlib -fno-stack-protector -mno-red-zone \
  -fno-asynchronous-unwind-tables -fno-builtin -Wl,--subsystem,11 -Wl,-e,EntryPoint \
  -Wl,--dynamicbase -Wl,--build-id -Wl,--file-alignment,0x40 -Wl,--section-alignment,0x40 \
  -I"$source_dir/include" -o hello_peim.debug.efi hello_peim.c
x86_64-w64-mingw32-objcopy --strip-debug hello_peim.debug.efi hello_peim.efi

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

# 6. gdb takes the line and finds the entry point.
gdb -batch -ex "$line" -ex "info line EntryPoint" </dev/null >gdb.txt 2>&1
grep -q 'Line .* of "hello_peim.c"' gdb.txt

# 7. The battery scenario meets its expectations on the new image.
"$peisim" scenario battery.toml my_board.bin >scenario.txt
grep -q 'Boot 4 "a good battery again"' scenario.txt
"$peisim" scenario battery.toml my_board.bin --json >scenario.json
echo "walkthrough: every step as the README says"
