/*
 * Checks that the board's memory regions sit in the test process at the numeric addresses the
 * firmware uses, so a pointer made from a 32-bit address reaches them. Flash images are aligned to
 * the top of the address space and outlast a power cycle, while RAM is cleared. The board is
 * shared, so the tests that load flash finish by loading an empty image.
 */
#include "board/physical_memory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "board/board.h"
#include "board/memory_map.h"

namespace {

uint8_t *at(uint32_t address) { return reinterpret_cast<uint8_t *>(uintptr_t{address}); }

TEST(PhysicalMemory, RegionsLieAtTheirLiteralAddresses) {
  board::PhysicalMemory &memory = board::Board::instance().memory();
  EXPECT_EQ(memory.flash().data(), at(0xFFA00000));
  EXPECT_EQ(uint64_t{memory.flash().base} + memory.flash().size, 0x100000000ull) << "flash ends at 4 GiB";
  EXPECT_EQ(memory.tempRam().base, board::kTempRamBase);
  EXPECT_EQ(memory.permanentRam().base, board::kPermanentRamBase);
  EXPECT_EQ(memory.pciExpress().base, 0xF8000000u);
}

TEST(PhysicalMemory, FlashImageEndsAtFourGiBAndThePartBelowReadsErased) {
  board::Board &board = board::Board::instance();
  std::vector<uint8_t> image(0x1000, 0x5A);
  image.front() = 0x11;
  image.back() = 0x22;
  board.loadFlash(image);
  // The image's first byte lands at 4 GiB minus its size: 0x100000000 - 0x1000 = 0xFFFFF000.
  EXPECT_EQ(*at(0xFFFFF000), 0x11);
  EXPECT_EQ(*at(0xFFFFFFFF), 0x22);
  EXPECT_EQ(*at(0xFFFFEFFF), 0xFF);
  EXPECT_EQ(*at(0xFFA00000), 0xFF);

  // One byte over the flash size, the smallest image that must be refused.
  std::vector<uint8_t> too_large(board::kFlashSize + 1);
  EXPECT_THROW(board.loadFlash(too_large), std::invalid_argument);
  EXPECT_EQ(*at(0xFFFFF000), 0x11) << "a refused image leaves flash as it was";
  board.loadFlash({});
}

TEST(PhysicalMemory, PowerCycleClearsRamAndKeepsFlash) {
  board::Board &board = board::Board::instance();
  std::vector<uint8_t> image(16, 0xC3);
  board.loadFlash(image);
  *at(board::kTempRamBase + 100) = 0x77;
  *at(board::kPermanentRamBase + 0x123456) = 0x88;
  board.powerCycle();
  EXPECT_EQ(*at(board::kTempRamBase + 100), 0);
  EXPECT_EQ(*at(board::kPermanentRamBase + 0x123456), 0);
  EXPECT_EQ(*at(0xFFFFFFF0), 0xC3);
  board.loadFlash({});
}

}  // namespace
