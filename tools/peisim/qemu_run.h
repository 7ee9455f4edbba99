// Boots a flash image on QEMU's q35 machine through scripts/run-qemu.sh and
// reads back what the firmware did there: the POST codes, COM1's text and
// how the boot ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"

namespace peisim {

enum class QemuEnd {
  kDebugExit,  // the debug-exit device was written
  kHalted,     // the processor halted with interrupts disabled: a dead loop
  kReset,      // QEMU stopped without a debug exit: a reset or a triple fault
  kTimeout,    // still running when the time ran out
};

struct QemuBoot {
  QemuEnd end = QemuEnd::kTimeout;
  std::optional<uint8_t> exit_value;  // what was written to the debug-exit device
  std::vector<uint8_t> post_codes;
  std::string serial_text;
};

std::string describe(const QemuBoot &boot);

// The run script; PEISIM_RUN_QEMU overrides the one of this source tree.
std::string runQemuScript();

// Writes the image to a file for the run. Throws std::runtime_error when the
// script or QEMU cannot run.
QemuBoot runQemu(image::ByteView flash, unsigned timeout_seconds);

}  // namespace peisim
