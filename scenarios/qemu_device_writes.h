// What a boot on QEMU did, in order, rebuilt from QEMU's own trace of every
// write to a device (the memory_region_ops_write event): the POST codes, the
// bytes COM1 sent, the checkpoints, and the firmware's debug channel
// (include/debug_channel.h) with its debug-agent events and status code
// trace points. The result is the board's event stream, so a QEMU boot reads
// like a boot on the board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "image/bytes.h"

namespace scenarios {

// A write to an I/O port, as QEMU traced it.
struct QemuPortWrite {
  uint16_t port = 0;
  uint32_t value = 0;
  uint8_t size = 0;
  bool operator==(const QemuPortWrite &) const = default;
};

// The port writes of the trace's text in order, split into boots at each
// reset the firmware asked for (bit 2 written to 0xCF9): a boot's writes end
// with its reset request. Memory writes are left out.
std::vector<std::vector<QemuPortWrite>> portWritesByBoot(const std::string &trace);

struct QemuBootEvents {
  std::vector<board::BoardEvent> events;  // as BootReport::events
  std::vector<board::DebugEvent> debug_events;
  std::vector<uint32_t> checkpoints;
  // The record the machine's DXE stub sent last on the channel, data only.
  std::optional<image::Bytes> hand_off;
  // Why the channel could not be read to its end; empty when it could.
  std::string channel_error;
};

QemuBootEvents decodeBootEvents(const std::vector<QemuPortWrite> &writes);

}  // namespace scenarios
