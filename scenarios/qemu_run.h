// Boots a flash image on QEMU's q35 machine through scripts/run-qemu.sh and
// reads back what the firmware did there: for each boot the POST codes,
// COM1's text, how it ended and the debug channel's records among them; and
// the RAM QEMU itself says it maps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "scenarios/qemu_device_writes.h"

namespace scenarios {

enum class QemuEnd {
  kDebugExit,   // the debug-exit device was written
  kHalted,      // the processor halted with interrupts disabled: a dead loop
  kReset,       // a guest reset or a triple fault
  kPoweredOff,  // the guest switched the machine off
  kTimeout,     // still running when the time ran out
};

struct QemuBoot {
  QemuEnd end = QemuEnd::kTimeout;
  std::optional<uint8_t> exit_value;  // what was written to the debug-exit device
  std::vector<uint8_t> post_codes;
  std::string serial_text;
  // The boot's device output and the firmware's debug channel, in the order
  // QEMU saw the writes.
  QemuBootEvents recorded;
};

// A range of the machine's physical address space.
struct QemuRange {
  uint64_t start = 0;
  uint64_t size = 0;
  uint64_t end() const { return start + size; }
  bool operator==(const QemuRange &) const = default;
};

struct QemuOptions {
  unsigned timeout_seconds = 20;  // for each boot
  unsigned memory_mib = 256;
  // Boots across guest resets in one QEMU process; the run ends at a boot
  // that does not reset.
  unsigned boots = 1;
  // Human monitor commands run before the processor starts.
  std::vector<std::string> monitor_commands;
  std::string trace_events;  // QEMU trace events to record, e.g. "pci_cfg_*"
  // A TCP port for QEMU's gdb stub: the processor waits at the reset vector
  // for a debugger there, and no timeout applies. 0 for none.
  unsigned gdb_port = 0;
};

struct QemuRun {
  std::vector<QemuBoot> boots;  // at least one; the last one ended the run
  // RAM as QEMU maps it into the processor's address space at power-on,
  // adjacent pieces joined, in address order.
  std::vector<QemuRange> machine_ram;
  std::string monitor_text;  // what the monitor commands printed
  std::string trace_text;    // the trace events asked for
  // Bytes of the flash (a writable copy of the image) that differ after the run.
  size_t flash_bytes_changed = 0;
};

std::string describe(const QemuBoot &boot);

// The RAM pieces of the system address space in the text of QEMU's
// `info mtree -f`, joined where they touch.
std::vector<QemuRange> machineRam(const std::string &memory_tree);

// The run script; PEISIM_RUN_QEMU overrides the one of this source tree.
std::string runQemuScript();

// Writes the image to a file for the run. Throws std::runtime_error when the
// script or QEMU cannot run.
QemuRun runQemu(image::ByteView flash, const QemuOptions &options = {});

}  // namespace scenarios
