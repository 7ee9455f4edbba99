// QEMU's trace of device writes read back as the board's event stream: the
// order of POST codes, COM1's bytes and the debug channel's records, boots
// split at the reset the firmware asks for, and a channel that breaks off.
#include "scenarios/qemu_device_writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_events.h"
#include "debug_channel.h"

namespace {

using board::EventKind;

// One trace line as QEMU writes it.
std::string traced(uint32_t address, uint32_t value, unsigned size, const char *device) {
  char line[160];
  std::snprintf(line, sizeof(line),
                "memory_region_ops_write cpu 0 mr 0x55d0c0de0000 addr 0x%x value 0x%x size %u name '%s'\n", address,
                value, size, device);
  return line;
}

// A channel record's bytes, the first `sent` of them, one traced write each.
std::string record(uint32_t event, const std::vector<uint8_t> &data, uint32_t signature = DEBUG_CHANNEL_SIGNATURE,
                   size_t sent = SIZE_MAX) {
  DEBUG_CHANNEL_RECORD_HEADER header{signature, event, static_cast<uint32_t>(data.size())};
  std::vector<uint8_t> bytes(sizeof(header));
  std::memcpy(bytes.data(), &header, sizeof(header));
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.resize(std::min(sent, bytes.size()));
  std::string out;
  for (uint8_t byte : bytes) out += traced(DEBUG_CHANNEL_PORT, byte, 1, "isa-debugcon");
  return out;
}

std::string serial(const std::string &text) {
  std::string out;
  for (char c : text) out += traced(0x3F8, static_cast<uint8_t>(c), 1, "serial");
  return out;
}

std::vector<uint8_t> statusCode(uint32_t type, uint32_t value) {
  DEBUG_CHANNEL_STATUS_CODE code{type, value, 0};
  std::vector<uint8_t> bytes(sizeof(code));
  std::memcpy(bytes.data(), &code, sizeof(code));
  return bytes;
}

TEST(QemuDeviceWrites, RebuildTheBoardsEventStreamInTheOrderQemuSawIt) {
  const std::string trace =
      traced(0x80, 0x10, 1, "isa-debugcon") +
      // The divisor goes through the data port while the latch is open: no byte sent.
      traced(0x3FB, 0x83, 1, "serial") + traced(0x3F8, 0x01, 1, "serial") + traced(0x3FB, 0x03, 1, "serial") +
      record(DEBUG_CHANNEL_STATUS_CODE_BEGIN, statusCode(2, 0x92009802)) + serial("E\n") +
      record(DEBUG_CHANNEL_STATUS_CODE_END, {}) + traced(0xE0, 0x50454930, 4, "io") +
      "pci_cfg_read mch 00:00.0 @0x0 -> 0x29c08086\n" +  // another event: skipped
      traced(0xFEE00000, 0, 4, "apic-msi") +             // memory: skipped
      record(PEI_DEBUG_EVENT_DISPATCH_ENDED, {}) + record(PEI_DEBUG_EVENT_PASS_STARTED, {1, 0, 0, 0, 0, 0, 0, 0}) +
      traced(0x501, 0x10, 1, "isa-debugcon") + traced(0xCF9, 0x06, 1, "lpc-reset-control") +
      traced(0x80, 0x10, 1, "isa-debugcon");

  const auto boots = scenarios::portWritesByBoot(trace);
  ASSERT_EQ(boots.size(), 2u);
  EXPECT_EQ(boots[0].back(), (scenarios::QemuPortWrite{0xCF9, 0x06, 1}));
  EXPECT_EQ(boots[1], (std::vector<scenarios::QemuPortWrite>{{0x80, 0x10, 1}}));

  const scenarios::QemuBootEvents first = scenarios::decodeBootEvents(boots[0]);
  EXPECT_EQ(first.channel_error, "");
  const std::vector<board::BoardEvent> expected = {
      {EventKind::kPostCode, 0x10, 0, 0},   {EventKind::kStatusCodeBegin, 0x92009802, 2, 0},
      {EventKind::kSerialByte, 'E', 0, 0},  {EventKind::kSerialByte, '\n', 0, 0},
      {EventKind::kStatusCodeEnd, 0, 0, 0}, {EventKind::kCheckpoint, 0x50454930, 0, 0},
      {EventKind::kDebugEvent, 0, 0, 0},    {EventKind::kDebugEvent, 1, 0, 0},
  };
  EXPECT_EQ(first.events, expected);
  ASSERT_EQ(first.debug_events.size(), 2u);
  EXPECT_EQ(first.debug_events[0].event, PEI_DEBUG_EVENT_DISPATCH_ENDED);
  EXPECT_EQ(first.debug_events[1].event, PEI_DEBUG_EVENT_PASS_STARTED);
  EXPECT_EQ(first.debug_events[1].data, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(first.checkpoints, (std::vector<uint32_t>{0x50454930}));
}

// A record that is not the channel's, or a boot that ends inside one, stops
// the reading with the reason; what came before stays.
TEST(QemuDeviceWrites, AChannelThatBreaksOffSaysWhere) {
  const struct {
    const char *what;
    std::string trace;
    const char *error;
  } cases[] = {
      {"a foreign signature", record(PEI_DEBUG_EVENT_DISPATCH_ENDED, {}) + record(1, {}, 0x12345678),
       "a record without the channel's signature after 1 records"},
      {"a boot that ends inside a record",
       record(PEI_DEBUG_EVENT_DISPATCH_ENDED, {}) +
           record(PEI_DEBUG_EVENT_PASS_STARTED, {1, 0, 0, 0, 0, 0, 0, 0}, DEBUG_CHANNEL_SIGNATURE, 5),
       "the boot ended 5 bytes into record 2"},
  };
  for (const auto &c : cases) {
    const auto boots = scenarios::portWritesByBoot(c.trace);
    ASSERT_EQ(boots.size(), 1u) << c.what;
    const scenarios::QemuBootEvents events = scenarios::decodeBootEvents(boots[0]);
    EXPECT_EQ(events.channel_error, c.error) << c.what;
    ASSERT_EQ(events.debug_events.size(), 1u) << c.what;
    EXPECT_EQ(events.debug_events[0].event, PEI_DEBUG_EVENT_DISPATCH_ENDED) << c.what;
  }
}

}  // namespace
