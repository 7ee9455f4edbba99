/*
 * Exercises the port bus on its own, with a small device whose answers reveal the offset it was
 * handed. One test sends reads and writes to claimed and unclaimed ports and compares the recorded
 * trace, the other checks when a port range may be attached. Each test builds its own bus, so no
 * claim or trace entry carries over.
 */
#include "board/io_bus.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using board::IoAccess;
using board::IoDirection;

class Register : public board::IoDevice {
 public:
  std::string name() const override { return "register"; }
  // The device ignores the width, so any cut is the bus's work: after 0x12345678 is written,
  // offset 2 gives 0x1234567A, and a one-byte read yields 0x7A.
  uint32_t read(uint16_t offset, uint8_t) override { return value_ + offset; }
  void write(uint16_t, uint8_t, uint32_t value) override { value_ = value; }
  void reset() override { value_ = 0x10; }

 private:
  uint32_t value_ = 0x10;
};

TEST(IoBus, RoutesClaimedPortsAndRecordsEveryAccessInOrder) {
  board::IoBus bus;
  Register device;
  bus.attach(0x100, 0x103, &device);
  bus.write(0x100, 4, 0x12345678);
  EXPECT_EQ(bus.read(0x102, 1), 0x7Au) << "offset within the claim, value cut to the access width";
  EXPECT_EQ(bus.read(0x200, 1), 0xFFu) << "unclaimed ports read all ones";
  EXPECT_EQ(bus.read(0x200, 2), 0xFFFFu);
  EXPECT_EQ(bus.read(0x200, 4), 0xFFFFFFFFu);
  bus.write(0x200, 2, 0x1FFFF);  // ignored, recorded at its width
  EXPECT_EQ(bus.trace(), (std::vector<IoAccess>{{0x100, 4, IoDirection::kWrite, 0x12345678},
                                                {0x102, 1, IoDirection::kRead, 0x7A},
                                                {0x200, 1, IoDirection::kRead, 0xFF},
                                                {0x200, 2, IoDirection::kRead, 0xFFFF},
                                                {0x200, 4, IoDirection::kRead, 0xFFFFFFFF},
                                                {0x200, 2, IoDirection::kWrite, 0xFFFF}}));
  bus.resetDevices();
  EXPECT_EQ(bus.read(0x100, 1), 0x10u);
}

TEST(IoBus, OverlappingClaimsAreRefused) {
  board::IoBus bus;
  Register a, b;
  bus.attach(0x100, 0x103, &a);
  // Both ends of a claim are inclusive, so sharing the single port 0x103 is already an overlap.
  EXPECT_THROW(bus.attach(0x103, 0x104, &b), std::logic_error);
  bus.detach(&a);
  EXPECT_NO_THROW(bus.attach(0x103, 0x104, &b));
}

}  // namespace
