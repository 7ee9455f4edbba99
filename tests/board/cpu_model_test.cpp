// The processor model as the firmware reads it through its primitives.
#include "board/cpu_model.h"

#include <gtest/gtest.h>

#include "board/board.h"
#include "platform/primitives.h"

namespace {

constexpr uint32_t kApicBaseMsr = 0x1B;
constexpr uint64_t kBspBit = 1u << 8;

uint64_t gApicBaseRead = 0;
uint64_t gApicBaseAfterWrite = 0;

// A core that reads MSR 0x1B, tries to flip its BSP bit and reads it again.
void EFIAPI probeApicBase(const EFI_SEC_PEI_HAND_OFF *, const EFI_PEI_PPI_DESCRIPTOR *) {
  gApicBaseRead = ReadMsr(kApicBaseMsr);
  WriteMsr(kApicBaseMsr, gApicBaseRead ^ kBspBit);
  gApicBaseAfterWrite = ReadMsr(kApicBaseMsr);
}

TEST(CpuModel, TheBspBitOfMsr1BShowsWhichProcessorRunsTheBoot) {
  struct Case {
    board::Processor processor;
    uint64_t bsp;
  };
  board::Board &board = board::Board::instance();
  for (Case c : {Case{board::Processor::kBootstrap, kBspBit}, Case{board::Processor::kApplication, 0}}) {
    board::BootOptions options;
    options.core_entry = probeApicBase;
    options.processor = c.processor;
    EXPECT_EQ(board.boot(options).end, board::BootEnd::kReturned);
    EXPECT_EQ(gApicBaseRead & kBspBit, c.bsp);
    EXPECT_EQ(gApicBaseRead & ~kBspBit, 0xFEE00800u) << "the APIC at its default base, enabled";
    EXPECT_EQ(gApicBaseAfterWrite, gApicBaseRead) << "software cannot change the BSP bit";
  }
  board.powerCycle();
  EXPECT_EQ(board.cpu().readMsr(kApicBaseMsr) & kBspBit, kBspBit) << "the boot processor unless a boot asks otherwise";
}

}  // namespace
