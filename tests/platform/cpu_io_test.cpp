/*
 * Checks the CPU I/O interface: how each width class steps through addresses and buffer, how
 * 64-bit accesses are split, and how out-of-range widths and addresses behave. Port tests go
 * through a counting device on the shared board's bus and compare the bus trace; memory tests look
 * at a scratch area in the board's RAM. Bus and RAM outlive a test, so the fixture cleans both
 * before each one and detaches its device afterwards. The hook test stands apart and uses its own
 * core harness.
 */
#include "platform/cpu_io.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "board/memory_map.h"
#include "tests/support/core_harness.h"

namespace {

using board::IoAccess;
using board::IoDirection;

// 1 MiB above the base of permanent RAM. The tests use the same number as a firmware address and
// as a host pointer, so the board's memory must be mapped at its own address.
constexpr uint32_t kScratch = board::kPermanentRamBase + 0x100000;

// A port device that answers reads with an incrementing counter.
class CountingPorts : public board::IoDevice {
 public:
  std::string name() const override { return "counting ports"; }
  // Ignores port and width and returns 1, 2, 3 and so on, so each value tells which read produced
  // it.
  uint32_t read(uint16_t, uint8_t) override { return next_++; }
  void write(uint16_t, uint8_t, uint32_t) override {}
  void reset() override { next_ = 1; }

 private:
  uint32_t next_ = 1;
};

class CpuIo : public testing::Test {
 protected:
  // The device covers ports 0x500 to 0x50F; port tests that expect its values must stay in that
  // range. The first 64 scratch bytes are zeroed because several tests take a zero to mean "not
  // written".
  void SetUp() override {
    bus().attach(0x500, 0x50F, &ports_);
    bus().clearTrace();
    std::memset(memory(), 0, 64);
  }
  // ports_ is destroyed with the fixture while the bus lives on, so leaving it attached would
  // leave the bus with a dangling pointer.
  void TearDown() override { bus().detach(&ports_); }

  board::IoBus &bus() { return board::Board::instance().bus(); }
  uint8_t *memory() { return reinterpret_cast<uint8_t *>(uintptr_t{kScratch}); }

  CountingPorts ports_;
};

// A FIFO width keeps the port at 0x504 and moves just the buffer, so the three reads land in three
// elements in the order they were made.
TEST_F(CpuIo, FifoReadsOnePortIntoConsecutiveElements) {
  std::array<uint16_t, 3> buffer{};
  EXPECT_EQ(gCpuIoPpi.Io.Read(nullptr, &gCpuIoPpi, EfiPeiCpuIoWidthFifoUint16, 0x504, 3, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(buffer, (std::array<uint16_t, 3>{1, 2, 3}));
  EXPECT_EQ(bus().trace(), (std::vector<IoAccess>{{0x504, 2, IoDirection::kRead, 1},
                                                  {0x504, 2, IoDirection::kRead, 2},
                                                  {0x504, 2, IoDirection::kRead, 3}}));
}

// Four one-byte elements move the port from 0x500 to 0x503 in step with the buffer.
TEST_F(CpuIo, PlainWidthsStepBothAddressAndBuffer) {
  uint8_t buffer[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  EXPECT_EQ(gCpuIoPpi.Io.Write(nullptr, &gCpuIoPpi, EfiPeiCpuIoWidthUint8, 0x500, 4, buffer), EFI_SUCCESS);
  EXPECT_EQ(bus().trace(), (std::vector<IoAccess>{{0x500, 1, IoDirection::kWrite, 0xA1},
                                                  {0x501, 1, IoDirection::kWrite, 0xA2},
                                                  {0x502, 1, IoDirection::kWrite, 0xA3},
                                                  {0x503, 1, IoDirection::kWrite, 0xA4}}));
}

// A fill width keeps the buffer still and moves the address, so a single 32-bit value is enough
// for a count of 4. Stepping the buffer would read past it.
TEST_F(CpuIo, FillWriteRepeatsTheFirstElementAcrossMemory) {
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(gCpuIoPpi.Mem.Write(nullptr, &gCpuIoPpi, EfiPeiCpuIoWidthFillUint32, kScratch, 4, &value), EFI_SUCCESS);
  for (int i = 0; i < 4; i++) {
    uint32_t stored;
    std::memcpy(&stored, memory() + 4 * i, 4);
    EXPECT_EQ(stored, 0xDEADBEEFu);
  }
  // Four elements of 4 bytes cover bytes 0 to 15, so byte 16 is the first that must stay zero.
  EXPECT_EQ(memory()[16], 0);
}

// In a fill read each element lands on the same buffer position, so the last of 0x10 to 0x17
// remains. The 0x77 beside it shows that the buffer did not advance.
TEST_F(CpuIo, FillReadKeepsTheLastElement) {
  for (int i = 0; i < 8; i++) memory()[i] = static_cast<uint8_t>(0x10 + i);
  uint8_t buffer[2] = {0, 0x77};
  EXPECT_EQ(gCpuIoPpi.Mem.Read(nullptr, &gCpuIoPpi, EfiPeiCpuIoWidthFillUint8, kScratch, 8, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 0x17);
  EXPECT_EQ(buffer[1], 0x77);
}

// The low dword goes to 0x508 and the high one to 0x508 + 4 = 0x50C. In memory the lowest byte,
// 0x88, comes first and 0x11 is at byte 7.
TEST_F(CpuIo, SixtyFourBitElementsAreTwoDwordsLowHalfFirst) {
  uint64_t value = 0x1122334455667788ull;
  ASSERT_EQ(gCpuIoPpi.Io.Write(nullptr, &gCpuIoPpi, EfiPeiCpuIoWidthUint64, 0x508, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(bus().trace(), (std::vector<IoAccess>{{0x508, 4, IoDirection::kWrite, 0x55667788},
                                                  {0x50C, 4, IoDirection::kWrite, 0x11223344}}));
  ASSERT_EQ(gCpuIoPpi.Mem.Write(nullptr, &gCpuIoPpi, EfiPeiCpuIoWidthUint64, kScratch, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(gCpuIoPpi.MemRead64(nullptr, &gCpuIoPpi, kScratch), value);
  EXPECT_EQ(memory()[0], 0x88);
  EXPECT_EQ(memory()[7], 0x11);
}

// The high half belongs at 0xFFFC + 4 = 0x10000, which is 0 in a 16-bit port number. Just the
// ports are checked, not the value read.
TEST_F(CpuIo, IoRead64WrapsItsHighHalfToPortZero) {
  bus().clearTrace();
  gCpuIoPpi.IoRead64(nullptr, &gCpuIoPpi, 0xFFFC);
  ASSERT_EQ(bus().trace().size(), 2u);
  EXPECT_EQ(bus().trace()[0].port, 0xFFFC);
  EXPECT_EQ(bus().trace()[1].port, 0x0000);
}

// The width values end at 11. From 12 on the call still returns success, but the trace stays empty
// and neither memory nor buffer changes; a count of 0 acts the same with a valid width.
TEST_F(CpuIo, WidthTwelveOrMoreAndCountZeroMoveNothing) {
  uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (EFI_PEI_CPU_IO_PPI_WIDTH width : {12u, 13u, 0xFFFFFFFFu}) {
    EXPECT_EQ(gCpuIoPpi.Io.Read(nullptr, &gCpuIoPpi, width, 0x500, 4, buffer), EFI_SUCCESS);
    EXPECT_EQ(gCpuIoPpi.Mem.Write(nullptr, &gCpuIoPpi, width, kScratch, 4, buffer), EFI_SUCCESS);
  }
  EXPECT_EQ(gCpuIoPpi.Io.Read(nullptr, &gCpuIoPpi, EfiPeiCpuIoWidthUint8, 0x500, 0, buffer), EFI_SUCCESS);
  EXPECT_TRUE(bus().trace().empty());
  EXPECT_EQ(memory()[0], 0);
  EXPECT_EQ(buffer[0], 1);
}

// The low 32 bits of 0x500000000 are zero, so adding kScratch leaves exactly kScratch in the low
// half, and the plain address reads the value back.
TEST_F(CpuIo, AddressesAboveFourGiBUseTheirLowHalf) {
  gCpuIoPpi.MemWrite16(nullptr, &gCpuIoPpi, 0x500000000ull + kScratch, 0xBEEF);
  EXPECT_EQ(gCpuIoPpi.MemRead16(nullptr, &gCpuIoPpi, kScratch), 0xBEEF);
}

TEST(CpuIoHooks, PreMemoryHookFillsTheSlotAndInstallsTheMarker) {
  test::CoreHarness harness;
  EXPECT_EQ(CpuIoPreMemoryHook(nullptr, harness.services()), EFI_SUCCESS);
  EXPECT_EQ((*harness.services())->CpuIo, &gCpuIoPpi);
  EFI_GUID marker = EFI_PEI_CPU_IO_PPI_INSTALLED_GUID;
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  // Starts as a non-null value so that the null found afterwards must have come from LocatePpi:
  // the marker is installed with no interface behind it.
  void *interface = reinterpret_cast<void *>(1);
  ASSERT_EQ((*harness.services())->LocatePpi(harness.services(), &marker, 0, &descriptor, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, nullptr);

  ((EFI_PEI_SERVICES *)*harness.services())->CpuIo = nullptr;
  // The slot was cleared just above, so finding it filled again is the work of this hook and not
  // left over from the first one.
  EXPECT_EQ(CpuIoPostMemoryHook(nullptr, harness.services()), EFI_SUCCESS);
  EXPECT_EQ((*harness.services())->CpuIo, &gCpuIoPpi);
  EXPECT_EQ(harness.core()->InstalledCount, 1) << "the post-memory hook installs nothing";
}

}  // namespace
