#!/usr/bin/env bash
# Boots a flash image as the firmware of QEMU's q35 machine
# (qemu-system-x86_64 -M q35 -bios FLASH), with the bytes written to port 0x80
# captured by the debug console device, COM1's text, and the status of the
# debug-exit device at 0x501. No other firmware or option ROM is loaded.
#
#   run-qemu.sh [--out DIR] [--timeout SECONDS] [--memory MIB] FLASH
#
# The firmware runs with interrupts disabled throughout, so a processor that
# halts has stopped for good (a dead loop): QEMU is ended then, as it ends
# itself on a reset (-no-reboot) and as it is ended when the time runs out
# (default 20 seconds).
#
# DIR (a temporary folder by default) receives post_codes.bin (one byte per
# write to port 0x80), serial.txt and outcome, whose one line is "exit V"
# (the debug-exit device was written with V), "halted", "reset" (QEMU stopped
# without a debug exit: a reset or a triple fault), "timeout" or "error"
# (QEMU did not start; qemu.log says why). The script prints the POST codes,
# the serial text and the outcome.
#
# Exit status: QEMU's after a debug exit ((V << 1) | 1), 0 after a halt or a
# reset, 124 when the time ran out, 2 for bad arguments or when QEMU could
# not start.
set -euo pipefail
# A write to the monitor of a QEMU that has just ended fails instead.
trap '' PIPE

usage() {
  echo "usage: $0 [--out DIR] [--timeout SECONDS] [--memory MIB] FLASH" >&2
  exit 2
}

out=""
timeout=20
memory=256
flash=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout=$2; shift 2 ;;
    --memory) [ $# -ge 2 ] || usage; memory=$2; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "run-qemu.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$flash" ] || usage; flash=$1; shift ;;
  esac
done
[ -n "$flash" ] || usage
[[ "$timeout" =~ ^[0-9]+$ && "$timeout" -gt 0 ]] || { echo "run-qemu.sh: --timeout takes whole seconds" >&2; exit 2; }
[[ "$memory" =~ ^[0-9]+$ ]] || { echo "run-qemu.sh: --memory takes MiB" >&2; exit 2; }
[ -f "$flash" ] || { echo "run-qemu.sh: $flash: no such file" >&2; exit 2; }
command -v qemu-system-x86_64 >/dev/null || { echo "run-qemu.sh: qemu-system-x86_64 is not installed (scripts/setup.sh)" >&2; exit 2; }

if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"
: >"$out/post_codes.bin"
: >"$out/serial.txt"
rm -f "$out/outcome"

coproc QEMU {
  exec qemu-system-x86_64 -M q35 -m "$memory" -bios "$flash" -nodefaults -display none -no-reboot \
    -serial "file:$out/serial.txt" \
    -chardev "file,id=post,path=$out/post_codes.bin" -device isa-debugcon,iobase=0x80,chardev=post \
    -device isa-debug-exit,iobase=0x501,iosize=1 \
    -monitor stdio 2>"$out/qemu.log"
}
qemu_pid=$QEMU_PID
exec {to_monitor}>&"${QEMU[1]}" {from_monitor}<&"${QEMU[0]}"

# TRUE once the processor sits in HLT with the interrupt flag clear.
halted() {
  echo "info registers" >&"$to_monitor" 2>/dev/null || return 1
  local line
  while IFS= read -r -t 2 line <&"$from_monitor"; do
    if [[ "$line" =~ EFL=([0-9a-fA-F]+).*HLT=([01]) ]]; then
      [ "${BASH_REMATCH[2]}" = 1 ] && (((16#${BASH_REMATCH[1]} & 0x200) == 0))
      return
    fi
  done
  return 1
}

outcome=""
steps=$((timeout * 10))
while kill -0 "$qemu_pid" 2>/dev/null; do
  if halted; then
    outcome=halted
    echo quit >&"$to_monitor" 2>/dev/null || true
    break
  fi
  steps=$((steps - 1))
  if [ $steps -le 0 ]; then
    outcome=timeout
    kill "$qemu_pid" 2>/dev/null || true
    break
  fi
  sleep 0.1
done
status=0
wait "$qemu_pid" || status=$?

if [ -z "$outcome" ]; then
  if [ "$status" -eq 0 ]; then
    outcome=reset
  elif [ $((status % 2)) -eq 1 ] && { [ "$status" -gt 1 ] || [ ! -s "$out/qemu.log" ]; }; then
    outcome="exit $((status >> 1))"
  else
    outcome=error
  fi
fi
echo "$outcome" >"$out/outcome"

echo "POST codes: $(od -An -v -tx1 "$out/post_codes.bin" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
echo "Serial text:"
cat "$out/serial.txt"
echo "Outcome: $outcome"
case "$outcome" in
  halted | reset) exit 0 ;;
  timeout) exit 124 ;;
  error) cat "$out/qemu.log" >&2; exit 2 ;;
  *) exit "$status" ;;
esac
