/*
 * Checks how port ranges are opened and closed in the LPC bridge, with register contents read from
 * the board model and port traffic read from the bus trace. Fixed decodes share a ranges register
 * at 0x80 and an enables register at 0x82. Other ranges occupy one of four generic registers from
 * 0x84 on, and some fixed requests fall back to these, so both paths can run out of registers.
 */
#include "platform/lpc_decode.h"

#include <gtest/gtest.h>

#include "tests/statuscode/platform_fixture.h"

namespace {

class LpcDecode : public test::PlatformFixture {
 protected:
  // Reads the model directly, which leaves no entry in the bus trace and keeps the access counts
  // below valid.
  uint16_t ranges() const { return board().pci().read16(0x1F, 0, 0x80); }
  uint16_t enables() const { return board().pci().read16(0x1F, 0, 0x82); }
  // Slots 0 to 3 are the registers 0x84, 0x88, 0x8C and 0x90.
  uint32_t generic(int slot) const { return board().pci().read32(0x1F, 0, static_cast<uint16_t>(0x84 + 4 * slot)); }
};

// Register contents before and after one call. Port 0 asks for the decode to be switched off.
struct FixedCase {
  const char *name;
  uint16_t port;
  uint8_t param;
  uint32_t type;
  uint16_t ranges_before, enables_before;
  EFI_STATUS status;
  uint16_t ranges_after, enables_after;
};

TEST_F(LpcDecode, FixedDecodes) {
  // Each device owns a field in the ranges and a bit in the enables. Parallel at 0x3BC turns
  // ranges 0x0300 into 0x0200, as index 2 replaces the old field in bits 8 and 9, and sets enable
  // 0x0004. Switching off clears the enable bit and keeps the range.
  const FixedCase cases[] = {
      {"serial A at 0x2F8", 0x2F8, 0, 6, 0x0007, 0, EFI_SUCCESS, 0x0001, 0x0001},
      {"serial B at 0x3E8", 0x3E8, 1, 6, 0x0070, 0, EFI_SUCCESS, 0x0070, 0x0002},
      {"serial not in the list", 0x3E0, 0, 6, 0x1234, 0x0042, EFI_UNSUPPORTED, 0x1234, 0x0042},
      {"serial B off", 0, 1, 6, 0, 0x0003, EFI_SUCCESS, 0, 0x0001},
      {"parallel at 0x3BC", 0x3BC, 0, 7, 0x0300, 0, EFI_SUCCESS, 0x0200, 0x0004},
      {"floppy at 0x370", 0x370, 0, 1, 0, 0, EFI_SUCCESS, 0x1000, 0x0008},
      {"floppy off", 0, 0, 1, 0x1000, 0x000F, EFI_SUCCESS, 0x1000, 0x0007},
      {"keyboard", 0x60, 0, 3, 0, 0, EFI_SUCCESS, 0, 0x0400},
      {"game 0x208", 0x208, 0, 8, 0, 0, EFI_SUCCESS, 0, 0x0200},
      {"game elsewhere", 0x210, 0, 8, 0, 0, EFI_UNSUPPORTED, 0, 0},
      {"config 0x2E", 0x2E, 0, 0xFF, 0, 0, EFI_SUCCESS, 0, 0x1000},
      {"config 0x4E", 0x4E, 2, 0xFF, 0, 0, EFI_SUCCESS, 0, 0x2000},
      {"ports 0x62/0x66", 0x66, 0, 0xFF, 0, 0, EFI_SUCCESS, 0, 0x0800},
      {"type 0xFF off", 0, 0, 0xFF, 0, 0x2000, EFI_UNSUPPORTED, 0, 0x2000},
      {"unknown type", 0x3F8, 0, 9, 0, 0, EFI_UNSUPPORTED, 0, 0},
  };
  for (const FixedCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from reset, so no bits carry over from the one before.
    board().pci().reset();
    // One dword covers both registers, with the enables in the upper half.
    board().pci().write32(0x1F, 0, 0x80, static_cast<uint32_t>(c.enables_before) << 16 | c.ranges_before);
    bus().clearTrace();
    EXPECT_EQ(LpcSetFixedDecode(c.port, c.param, c.type), c.status);
    EXPECT_EQ(ranges(), c.ranges_after);
    EXPECT_EQ(enables(), c.enables_after);
    if (c.status != EFI_SUCCESS) {
      EXPECT_TRUE(bus().trace().empty()) << "a rejected decode writes nothing";
    } else {
      // Two registers at four accesses each: address, read, address, write.
      EXPECT_EQ(bus().trace().size(), 8u) << "both registers are read and written";
    }
  }
}

TEST_F(LpcDecode, GenericRangesTakeTheFirstFreeRegister) {
  EXPECT_EQ(LpcSetGenericDecode(0x680, 0x20, TRUE), EFI_SUCCESS);
  // Length 0x20 gives mask 0x1F. Its low two bits are not stored because the granularity is four
  // ports, leaving 0x1C in the upper half; the lower half is the port with the enable bit.
  EXPECT_EQ(generic(0), 0x001C0681u);
  EXPECT_EQ(LpcSetGenericDecode(0x800, 5, TRUE), EFI_SUCCESS);  // length 5: mask 7
  EXPECT_EQ(generic(1), 0x00040801u);
  EXPECT_EQ(LpcSetGenericDecode(0x901, 2, TRUE), EFI_SUCCESS);  // length 2 becomes 4: mask 3
  EXPECT_EQ(generic(2), 0x00000901u);
  EXPECT_EQ(LpcSetGenericDecode(0x680, 0x20, TRUE), EFI_SUCCESS) << "a repeated port takes another register";
  EXPECT_EQ(generic(3), 0x001C0681u);
  EXPECT_EQ(LpcSetGenericDecode(0xA00, 4, TRUE), EFI_OUT_OF_RESOURCES);
  // All four registers are still taken here, so getting these two results instead of the
  // out-of-resources one shows that the length is checked first.
  EXPECT_EQ(LpcSetGenericDecode(0xA00, 0x101, TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(LpcSetGenericDecode(0xA00, 0, TRUE), EFI_INVALID_PARAMETER);
  // The range was opened with length 5 and is closed with length 4, so the port alone identifies
  // it.
  EXPECT_EQ(LpcSetGenericDecode(0x800, 4, FALSE), EFI_SUCCESS);
  EXPECT_EQ(generic(1), 0u);
  EXPECT_EQ(LpcSetGenericDecode(0x800, 4, FALSE), EFI_NOT_FOUND);
  // The range covers 0x680 to 0x69F, so these two ports straddle its upper end.
  EXPECT_TRUE(board().pci().decodes(0x69F));
  EXPECT_FALSE(board().pci().decodes(0x6A0));
}

TEST_F(LpcDecode, SerialParamsAboveOneAndOtherPortsUseGenericRanges) {
  // Enables 0x0042 and ranges 0x0013 are arbitrary non-zero contents that the generic path has to
  // preserve.
  board().pci().write32(0x1F, 0, 0x80, 0x00420013);
  // The generic range's look-up and write, then both fixed registers
  // rewritten unchanged (8 accesses).
  bus().clearTrace();
  // The upper half of the result is 4, the same mask that an eight-port range gets.
  EXPECT_EQ(LpcSetFixedDecode(0x3E0, 2, 6), EFI_SUCCESS);
  EXPECT_EQ(generic(0), 0x000403E1u);
  EXPECT_EQ(bus().trace().size(), 4u + 8u);
  bus().clearTrace();
  EXPECT_EQ(LpcSetFixedDecode(0x1234, 0, 0xFF), EFI_SUCCESS);
  EXPECT_EQ(generic(1), 0x00001235u);
  // Two look-ups of two accesses each, then an address and a data write, come to 6.
  EXPECT_EQ(bus().trace().size(), 6u + 8u) << "0x84 is taken, so 0x88 is read too";
  EXPECT_EQ(ranges(), 0x0013);
  EXPECT_EQ(enables(), 0x0042);
  // With every generic register taken the failure is reported, not hidden.
  EXPECT_EQ(LpcSetGenericDecode(0x900, 4, TRUE), EFI_SUCCESS);
  EXPECT_EQ(LpcSetGenericDecode(0x904, 4, TRUE), EFI_SUCCESS);
  EXPECT_EQ(LpcSetFixedDecode(0x3E0, 2, 6), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(LpcSetFixedDecode(0x1234, 0, 0xFF), EFI_OUT_OF_RESOURCES);
  // The fixed registers keep their contents when no generic register is free.
  EXPECT_EQ(ranges(), 0x0013);
  EXPECT_EQ(enables(), 0x0042);
}

}  // namespace
