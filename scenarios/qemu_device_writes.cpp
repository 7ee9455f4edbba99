/*
 * Turns QEMU's text trace of device writes into the board's event stream. One function filters the
 * trace into port writes and starts a new boot after each reset request; the other replays one
 * boot's writes byte by byte, tracking the UART's line control and feeding the debug channel's
 * bytes to a reader that rebuilds records. The reader holds a reference to the result, so channel
 * and port events land in one list in write order.
 */
#include "scenarios/qemu_device_writes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "board/devices/checkpoint_display.h"
#include "board/devices/post_code_latch.h"
#include "board/devices/uart_16550.h"
#include "debug_channel.h"
#include "image/hex_text.h"
#include "qemu/q35_platform.h"

namespace scenarios {

namespace {

constexpr uint16_t kUartLineControl = board::Uart16550::kBase + 3;
constexpr uint8_t kDivisorLatchAccess = 0x80;
constexpr uint32_t kResetRequest = 0x04;  // the reset control register's bit that resets

// The number after `key` in the line ("... addr 0x402 value 0x50 size 1 ...").
std::optional<uint64_t> fieldAfter(const std::string &line, const char *key, int base) {
  // The key brings its own spaces and prefix, so parsing starts right at the digits. Where no
  // digit follows, the result is nullopt rather than 0.
  size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  const char *text = line.c_str() + at + std::strlen(key);
  char *end = nullptr;
  uint64_t value = std::strtoull(text, &end, base);
  if (end == text) return std::nullopt;
  return value;
}

// Reassembles the channel's records from its bytes as they come.
class ChannelReader {
 public:
  explicit ChannelReader(QemuBootEvents &out) : out_(out) {}

  void take(uint8_t byte) {
    if (!out_.channel_error.empty()) return;
    bytes_.push_back(byte);
    if (bytes_.size() < sizeof(DEBUG_CHANNEL_RECORD_HEADER)) return;
    DEBUG_CHANNEL_RECORD_HEADER header;
    std::memcpy(&header, bytes_.data(), sizeof(header));
    // The size is checked as soon as the header is complete, before any data is gathered, which
    // bounds `bytes_` to one header and DEBUG_CHANNEL_MAX_RECORD bytes. After a bad header the
    // next record's start is unknown, so reading stops for good.
    if (header.Signature != DEBUG_CHANNEL_SIGNATURE || header.Size > DEBUG_CHANNEL_MAX_RECORD) {
      out_.channel_error = "a record without the channel's signature after " + std::to_string(records_) + " records";
      return;
    }
    if (bytes_.size() < sizeof(header) + header.Size) return;
    finish(header.Event, image::Bytes(bytes_.begin() + sizeof(header), bytes_.end()));
    bytes_.clear();
    records_++;
  }

  // Where the boot ended inside a record.
  void end() {
    if (out_.channel_error.empty() && !bytes_.empty()) {
      out_.channel_error =
          "the boot ended " + std::to_string(bytes_.size()) + " bytes into record " + std::to_string(records_ + 1);
    }
  }

 private:
  void finish(uint32_t event, image::Bytes data) {
    switch (event) {
      case DEBUG_CHANNEL_STATUS_CODE_BEGIN: {
        DEBUG_CHANNEL_STATUS_CODE code{};
        std::memcpy(&code, data.data(), std::min(data.size(), sizeof(code)));
        out_.events.push_back({board::EventKind::kStatusCodeBegin, code.Value, code.Type, code.Instance});
        break;
      }
      case DEBUG_CHANNEL_STATUS_CODE_END: out_.events.push_back({board::EventKind::kStatusCodeEnd, 0, 0, 0}); break;
      case Q35_DEBUG_CHANNEL_HAND_OFF: out_.hand_off = std::move(data); break;
      default:
        // The event carries the index its data is about to take in `debug_events`, so this push
        // must come before the next one: the first such record gets 0.
        out_.events.push_back({board::EventKind::kDebugEvent, static_cast<uint32_t>(out_.debug_events.size()), 0, 0});
        out_.debug_events.push_back({event, std::move(data)});
        break;
    }
  }

  QemuBootEvents &out_;
  image::Bytes bytes_;
  size_t records_ = 0;
};

}  // namespace

std::vector<std::vector<QemuPortWrite>> portWritesByBoot(const std::string &trace) {
  std::vector<std::vector<QemuPortWrite>> boots(1);
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("memory_region_ops_write ", 0) != 0) continue;
    std::optional<uint64_t> address = fieldAfter(line, " addr 0x", 16);
    std::optional<uint64_t> value = fieldAfter(line, " value 0x", 16);
    std::optional<uint64_t> size = fieldAfter(line, " size ", 10);
    // The I/O address space is 64 KiB; larger addresses are memory.
    if (!address || !value || !size || *address > 0xFFFF) continue;
    QemuPortWrite write{static_cast<uint16_t>(*address), static_cast<uint32_t>(*value), static_cast<uint8_t>(*size)};
    boots.back().push_back(write);
    if (write.port == Q35_RESET_CONTROL_PORT && (write.value & kResetRequest) != 0) boots.emplace_back();
  }
  // A trace that ends with a reset request leaves an empty boot behind it, which is dropped. A
  // trace without port writes still gives one empty boot.
  if (boots.size() > 1 && boots.back().empty()) boots.pop_back();
  return boots;
}

QemuBootEvents decodeBootEvents(const std::vector<QemuPortWrite> &writes) {
  QemuBootEvents out;
  ChannelReader channel(out);
  uint8_t line_control = 0;
  for (const QemuPortWrite &write : writes) {
    // A wider write reaches the bytes above it too, as on the bus.
    for (unsigned byte = 0; byte < write.size; byte++) {
      const uint16_t port = static_cast<uint16_t>(write.port + byte);
      // The lowest byte goes to the lowest port: a 2-byte write of 0x1234 to port P gives 0x34 to
      // P and 0x12 to P + 1.
      const uint8_t value = static_cast<uint8_t>(write.value >> (8 * byte));
      if (port == DEBUG_CHANNEL_PORT) channel.take(value);
      if (port == board::PostCodeLatch::kPort) out.events.push_back({board::EventKind::kPostCode, value, 0, 0});
      if (port == kUartLineControl) line_control = value;
      // While the divisor latch bit is set, the UART's base port takes the low byte of the baud
      // rate divisor, not a character to send.
      if (port == board::Uart16550::kBase && (line_control & kDivisorLatchAccess) == 0) {
        out.events.push_back({board::EventKind::kSerialByte, value, 0, 0});
      }
    }
    // A checkpoint is taken whole, outside the byte loop, and only from a 4-byte write to exactly
    // this port.
    if (write.port == board::CheckpointDisplay::kPort && write.size == 4) {
      out.checkpoints.push_back(write.value);
      out.events.push_back({board::EventKind::kCheckpoint, write.value, 0, 0});
    }
  }
  channel.end();
  return out;
}

}  // namespace scenarios
