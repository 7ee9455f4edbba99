#!/usr/bin/env bash
# Boots a flash image as the firmware of QEMU's q35 machine
# (qemu-system-x86_64 -M q35, the image as its flash), with the bytes written
# to port 0x80 captured by the debug console device, COM1's text, and the
# status of the debug-exit device at 0x501. No other firmware or option ROM is
# loaded. The flash is a writable copy of FLASH (DIR/flash.bin): what the
# firmware writes there outlasts a reset, and FLASH stays as it is.
#
#   run-qemu.sh [--out DIR] [--timeout SECONDS] [--memory MIB] [--boots N]
#               [--monitor COMMAND]... [--trace EVENTS] [--gdb PORT] FLASH
#
# The firmware runs with interrupts disabled throughout, so a processor that
# halts has stopped for good (a dead loop): QEMU is ended then, as it is when
# a boot runs longer than the timeout (default 20 seconds a boot). A guest
# reset (0xCF9, or a triple fault) ends the boot; with --boots N the same
# QEMU process, its CMOS and flash included, boots again after each reset
# until N boots have run. Then a write to 0x501 does not end QEMU: it is
# recorded as the boot's debug exit, and the firmware goes on to reset the
# machine (the q35 DXE stub does). The run ends at the first boot that does
# not reset.
#
# With --gdb the processor waits at the reset vector for a debugger on
# QEMU's gdb stub at PORT (`target remote :PORT`), and no timeout applies.
#
# QEMU is driven through its QMP socket on the script's own pipe. Before the
# processor starts, the monitor commands given with --monitor run (their
# output goes to DIR/monitor.txt) and QEMU's map of the machine's memory
# (`info mtree -f`) is written to DIR/memory_map.txt. --trace adds QEMU's
# trace events matching EVENTS (e.g. 'pci_cfg_*') to DIR/trace.log.
#
# DIR (a temporary folder by default) receives flash.bin, post_codes.bin (one
# byte per write to port 0x80), serial.txt, debug_channel.bin (the bytes the
# firmware's debug agent channel sent to port 0x402, include/debug_channel.h),
# trace.log (QEMU's trace of the writes to devices, and the --trace events),
# boots (one line a boot: where the boot's POST codes and serial text end in
# the two files, then its outcome) and outcome, whose one line is the last
# boot's: "exit V" (the debug-exit device
# was written with V), "halted", "reset" (a guest reset or a triple fault),
# "poweroff", "timeout" or "error" (QEMU did not start; qemu.log says why).
# The script prints the POST codes, the serial text and the outcome.
#
# Exit status: QEMU's after a debug exit ((V << 1) | 1), 0 after a halt, a
# reset or a power-off, 124 when the time ran out, 2 for bad arguments or
# when QEMU could not start.
set -euo pipefail
# A write to a QEMU that has just ended fails instead.
trap '' PIPE

usage() {
  echo "usage: $0 [--out DIR] [--timeout SECONDS] [--memory MIB] [--boots N] [--monitor COMMAND]... [--trace EVENTS]" \
    "[--gdb PORT] FLASH" >&2
  exit 2
}

out=""
timeout=20
memory=256
boots=1
trace=""
gdb_port=""
monitor_commands=()
flash=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout=$2; shift 2 ;;
    --memory) [ $# -ge 2 ] || usage; memory=$2; shift 2 ;;
    --boots) [ $# -ge 2 ] || usage; boots=$2; shift 2 ;;
    --monitor) [ $# -ge 2 ] || usage; monitor_commands+=("$2"); shift 2 ;;
    --trace) [ $# -ge 2 ] || usage; trace=$2; shift 2 ;;
    --gdb) [ $# -ge 2 ] || usage; gdb_port=$2; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "run-qemu.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$flash" ] || usage; flash=$1; shift ;;
  esac
done
[ -n "$flash" ] || usage
[[ "$timeout" =~ ^[0-9]+$ && "$timeout" -gt 0 ]] || { echo "run-qemu.sh: --timeout takes whole seconds" >&2; exit 2; }
[[ "$memory" =~ ^[0-9]+$ && "$memory" -gt 0 ]] || { echo "run-qemu.sh: --memory takes MiB" >&2; exit 2; }
[[ "$boots" =~ ^[0-9]+$ && "$boots" -gt 0 ]] || { echo "run-qemu.sh: --boots takes a count" >&2; exit 2; }
[ -z "$gdb_port" ] || [[ "$gdb_port" =~ ^[0-9]+$ && "$gdb_port" -gt 0 && "$gdb_port" -lt 65536 ]] ||
  { echo "run-qemu.sh: --gdb takes a TCP port" >&2; exit 2; }
[ -f "$flash" ] || { echo "run-qemu.sh: $flash: no such file" >&2; exit 2; }
for tool in qemu-system-x86_64 jq; do
  command -v "$tool" >/dev/null || { echo "run-qemu.sh: $tool is not installed (scripts/setup.sh)" >&2; exit 2; }
done

if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"
[ "$(realpath "$flash")" != "$(realpath -m "$out/flash.bin")" ] ||
  { echo "run-qemu.sh: FLASH may not be DIR/flash.bin, the machine's copy" >&2; exit 2; }
cp "$flash" "$out/flash.bin"
: >"$out/post_codes.bin"
: >"$out/exit_codes.bin"
: >"$out/debug_channel.bin"
: >"$out/serial.txt"
: >"$out/boots"
: >"$out/monitor.txt"
: >"$out/memory_map.txt"
rm -f "$out/outcome" "$out/trace.log"

# QEMU's trace of every write to a device, in the order the processor made
# them, places the debug channel's records among the POST codes and the
# serial text.
trace_options=(-trace memory_region_ops_write -D "$out/trace.log")
[ -z "$trace" ] || trace_options+=(-trace "$trace")
gdb_options=()
[ -z "$gdb_port" ] || gdb_options=(-gdb "tcp::$gdb_port")
exit_device=(-device isa-debug-exit,iobase=0x501,iosize=1)
if [ "$boots" -gt 1 ]; then
  exit_device=(-chardev "file,id=exit,path=$out/exit_codes.bin" -device isa-debugcon,iobase=0x501,chardev=exit)
fi

# The machine: q35 with a PCI express root port where the ICH9 has its
# first (0:1C.0), so that configuration space from 0x100 up exists on bus 0.
# -S holds the processor until the map is read. A reset pauses the machine
# (as a shutdown would) so that the boot's output is complete when the
# script reads it; the script then resets it itself for the next boot.
coproc QEMU {
  exec qemu-system-x86_64 -M q35 -m "$memory" -drive "if=pflash,format=raw,file=$out/flash.bin" \
    -nodefaults -display none -S \
    -action reboot=shutdown,shutdown=pause \
    -serial "file:$out/serial.txt" \
    -chardev "file,id=agent,path=$out/debug_channel.bin" -device isa-debugcon,iobase=0x402,chardev=agent \
    -chardev "file,id=post,path=$out/post_codes.bin" -device isa-debugcon,iobase=0x80,chardev=post \
    "${exit_device[@]}" \
    -device ioh3420,id=root_port,bus=pcie.0,addr=1c.0,chassis=1 \
    "${trace_options[@]}" "${gdb_options[@]}" \
    -chardev stdio,id=qmp,signal=off -mon chardev=qmp,mode=control 2>"$out/qemu.log"
}
qemu_pid=$QEMU_PID
exec {to_qemu}>&"${QEMU[1]}" {from_qemu}<&"${QEMU[0]}"

# How the current boot ended, from QEMU's events: reset, poweroff or empty.
boot_end=""
note_event() {
  local line=$1
  [[ "$line" == *'"event": "SHUTDOWN"'* && "$line" == *'"guest": true'* ]] || return 0
  if [[ "$line" == *'"reason": "guest-reset"'* ]]; then boot_end=reset; else boot_end=poweroff; fi
}

# One line from QEMU into $line, or false when no whole line came within $1
# seconds. A read that times out hands back what it read of a line; that
# part is kept for the next read, or on a loaded machine an event split by
# the timeout would be lost and the boot's end never seen.
line=""
partial=""
read_line() {
  local piece
  if IFS= read -r -t "$1" piece <&"$from_qemu"; then
    line=$partial$piece
    partial=""
    return 0
  fi
  partial+=$piece
  return 1
}

# Sends one QMP command and leaves its answer in $reply; events read on the
# way are noted.
reply=""
qmp() {
  echo "$1" >&"$to_qemu" 2>/dev/null || return 1
  while read_line 10; do
    if [[ "$line" == '{"return"'* || "$line" == '{"error"'* ]]; then
      reply=$line
      return 0
    fi
    note_event "$line"
  done
  return 1
}

# A human monitor command's output, in $output. The commands run in this
# shell, never in a subshell, so that the events read meanwhile are noted.
output=""
monitor() {
  qmp "$(jq -cn --arg line "$1" '{execute: "human-monitor-command", arguments: {"command-line": $line}}')" || return 1
  output=$(jq -r '.return // ("error: " + .error.desc)' <<<"$reply" | tr -d '\r')
}

# TRUE once the processor sits in HLT with the interrupt flag clear.
halted() {
  monitor "info registers" || return 1
  [[ "$output" =~ EFL=([0-9a-fA-F]+).*HLT=([01]) ]] || return 1
  [ "${BASH_REMATCH[2]}" = 1 ] && (((16#${BASH_REMATCH[1]} & 0x200) == 0))
}

# One line a boot: where its output ends, and how it ended.
end_boot() {
  echo "$(stat -c %s "$out/post_codes.bin") $(stat -c %s "$out/serial.txt") $1" >>"$out/boots"
}

# How a boot that reset the machine ended, into $boot_end: its last debug
# exit, if it wrote one.
exits_seen=0
reset_outcome() {
  local size
  size=$(stat -c %s "$out/exit_codes.bin")
  if [ "$size" -gt "$exits_seen" ]; then
    boot_end="exit $(od -An -tu1 -j $((size - 1)) "$out/exit_codes.bin" | tr -d ' ')"
  fi
  exits_seen=$size
}

outcome=""
started=false
if read_line 10 && [[ "$line" == *'"QMP"'* ]] &&
  qmp '{"execute": "qmp_capabilities"}'; then
  for command in "${monitor_commands[@]}"; do
    monitor "$command"
    printf '(qemu) %s\n%s\n' "$command" "$output" >>"$out/monitor.txt"
  done
  monitor "info mtree -f"
  echo "$output" >"$out/memory_map.txt"
  # With a debugger the processor starts when the debugger says.
  if [ -n "$gdb_port" ]; then started=true; else qmp '{"execute": "cont"}' && started=true; fi
fi

boot=1
steps=$((timeout * 10))
while $started && kill -0 "$qemu_pid" 2>/dev/null; do
  if read_line 0.1; then note_event "$line"; fi
  if [ -n "$boot_end" ]; then
    [ "$boot_end" != reset ] || reset_outcome
    if [ "$boot_end" != poweroff ] && [ "$boot" -lt "$boots" ]; then
      end_boot "$boot_end"
      boot_end=""
      boot=$((boot + 1))
      steps=$((timeout * 10))
      qmp '{"execute": "set-action", "arguments": {"reboot": "reset"}}'
      qmp '{"execute": "system_reset"}'
      qmp '{"execute": "set-action", "arguments": {"reboot": "shutdown"}}'
      qmp '{"execute": "cont"}'
      continue
    fi
    outcome=$boot_end
    qmp '{"execute": "quit"}' || true
    break
  fi
  if halted; then
    outcome=halted
    qmp '{"execute": "quit"}' || true
    break
  fi
  [ -n "$gdb_port" ] || steps=$((steps - 1))
  if [ $steps -le 0 ]; then
    outcome=timeout
    kill "$qemu_pid" 2>/dev/null || true
    break
  fi
done
$started || kill "$qemu_pid" 2>/dev/null || true
status=0
wait "$qemu_pid" || status=$?

if [ -z "$outcome" ]; then
  if $started && [ $((status % 2)) -eq 1 ] && { [ "$status" -gt 1 ] || [ ! -s "$out/qemu.log" ]; }; then
    outcome="exit $((status >> 1))"
  else
    outcome=error
  fi
fi
end_boot "$outcome"
echo "$outcome" >"$out/outcome"

echo "POST codes: $(od -An -v -tx1 "$out/post_codes.bin" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
echo "Serial text:"
cat "$out/serial.txt"
[ "$boots" -eq 1 ] || { echo "Boots (POST code end, serial end, outcome):"; cat "$out/boots"; }
echo "Outcome: $outcome"
case "$outcome" in
  halted | reset | poweroff) exit 0 ;;
  timeout) exit 124 ;;
  error) cat "$out/qemu.log" >&2; exit 2 ;;
  *) exit $((((${outcome#exit }) << 1) | 1)) ;;
esac
