// Hook list A on a fresh board: the Super I/O and LPC set-up port by port,
// the platform data it publishes, and the order of what the list installs.
#include <gtest/gtest.h>

#include <array>

#include "builtin_defaults.h"
#include "core/pei_core_private.h"
#include "hooks/hook_lists.h"
#include "platform/controller_byte.h"
#include "platform/pci_register_table.h"
#include "platform/platform_data.h"
#include "platform/sec_platform_information.h"
#include "platform/super_io_init.h"
#include "ppi/cmos_manager.h"
#include "ppi/data_store.h"
#include "ppi/pci_cfg2.h"
#include "ppi/progress_code.h"
#include "ppi/read_only_variable2.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

using board::IoAccess;
using board::IoDirection;

// CF8 address of bus 0, device 0x1F, function 0, register 0x80: the enable bit 31, then 0x1F << 11
// = 0xF800, then the register.
constexpr uint32_t kLpcCf8 = 0x8000F880;

IoAccess writeOf(uint16_t port, uint8_t width, uint32_t value) { return {port, width, IoDirection::kWrite, value}; }
IoAccess readOf(uint16_t port, uint8_t width, uint32_t value) { return {port, width, IoDirection::kRead, value}; }

// A 16-bit read-modify-write of an LPC register through the ports.
void rmw16(std::vector<IoAccess> &out, uint16_t reg, uint16_t before, uint16_t after) {
  // Bit 1 of the register picks the data port: 0x80 uses 0xCFC and 0x82 uses 0xCFE, while both
  // select the same dword 0x80 through CF8.
  uint16_t lane = static_cast<uint16_t>(0xCFC | (reg & 2));
  uint32_t cf8 = kLpcCf8 | (reg & 0xFC);
  // The address is written again before the data write, so each read-modify-write leaves four
  // accesses in the trace.
  for (const IoAccess &access :
       {writeOf(0xCF8, 4, cf8), readOf(lane, 2, before), writeOf(0xCF8, 4, cf8), writeOf(lane, 2, after)}) {
    out.push_back(access);
  }
}

// The Super I/O traffic the table asks for, played against the chip's
// documented reset state: plain rows write, other rows read, mask, OR and write.
std::vector<IoAccess> expectedSuperIoTraffic() {
  std::vector<IoAccess> out;
  // These copies change as rows are replayed, because a later masked row must read what an earlier
  // row wrote.
  std::array<uint8_t, 256> config = board::SuperIo::configResetValues();
  std::array<uint8_t, 12> runtime = board::SuperIo::runtimeResetValues();
  bool config_mode = false;
  uint8_t index = 0;
  for (const SIO_REGISTER_ROW &row : SIO_REGISTER_TABLE) {
    // Stays null for rows on port 0x4E, which change the mode or the index instead of a register.
    // A masked row on another port needs a cell, since its current value is read through this
    // pointer.
    uint8_t *cell = nullptr;
    // The index is the one selected by the rows before this one, so the replay depends on the
    // table's order.
    if (row.Port == 0x4F) cell = &config[index];
    if (row.Port >= 0x680 && row.Port <= 0x68B) cell = &runtime[row.Port - 0x680];
    uint8_t value = row.Value;
    if (row.Mask != 0xFF) {
      // Port 0x4E reads back as the selected index in configuration mode and as 0xFF outside it.
      uint8_t current = row.Port == 0x4E ? (config_mode ? index : 0xFF) : *cell;
      out.push_back(readOf(row.Port, 1, current));
      // The mask names the bits to keep. With a current value of 0xA5, mask 0xF0 and value 0x03,
      // the row writes 0xA3.
      value = static_cast<uint8_t>((current & row.Mask) | row.Value);
    }
    out.push_back(writeOf(row.Port, 1, value));
    if (row.Port == 0x4E) {
      // Outside configuration mode 0x55 is the entry key and other values change nothing. Inside
      // it 0xAA leaves the mode and any other value, 0x55 included, becomes the index.
      if (!config_mode)
        config_mode = value == 0x55;
      else if (value == 0xAA)
        config_mode = false;
      else
        index = value;
    } else if (cell) {
      *cell = value;
    }
  }
  return out;
}

class HookListA : public test::PlatformFixture {
 protected:
  board::PciConfigSpace &pci() const { return board().pci(); }
};

// Compares the complete trace, so an additional, missing or reordered port access fails even when
// the final register contents are right.
TEST_F(HookListA, SuperIoEarlyInitOpensTheDecodesThenProgramsTheChip) {
  EXPECT_EQ(SuperIoEarlyInit(nullptr, services()), EFI_SUCCESS);
  std::vector<IoAccess> expected;
  // Each fixed decode rewrites both 0x80 and 0x82, even when one keeps its value, which is why
  // unchanged pairs are expected too.
  rmw16(expected, 0x80, 0x0000, 0x0000);  // 0x4E/0x4F: enables only
  rmw16(expected, 0x82, 0x0000, 0x2000);
  rmw16(expected, 0x80, 0x0000, 0x0001);  // serial A at 0x2F8: index 1
  rmw16(expected, 0x82, 0x2000, 0x2001);
  rmw16(expected, 0x80, 0x0001, 0x0001);  // serial B at 0x3F8: index 0
  rmw16(expected, 0x82, 0x2001, 0x2003);
  // The generic range is looked up first: 0x84 reads 0 and is therefore free. Port 0x680 with the
  // enable bit gives 0x0681, and the 0x1C in the upper half covers 0x20 ports.
  for (const IoAccess &access : {writeOf(0xCF8, 4, kLpcCf8 | 0x84), readOf(0xCFC, 4, 0),
                                 writeOf(0xCF8, 4, kLpcCf8 | 0x84), writeOf(0xCFC, 4, 0x001C0681)}) {
    expected.push_back(access);
  }
  std::vector<IoAccess> chip = expectedSuperIoTraffic();
  expected.insert(expected.end(), chip.begin(), chip.end());
  EXPECT_EQ(bus().trace(), expected);

  // The chip's traffic is the tail of the trace, so its first access sits at the total size minus
  // the chip's share.
  EXPECT_EQ(bus().trace()[expected.size() - chip.size()], writeOf(0x4E, 1, 0x55)) << "the entry key comes first";
  EXPECT_EQ(chip.size(), 77u + 22u) << "every row writes; rows with a mask other than 0xFF read first";
  EXPECT_EQ(pci().read16(0x1F, 0, 0x80), 0x0001);
  EXPECT_EQ(pci().read16(0x1F, 0, 0x82), 0x2003);
  EXPECT_EQ(pci().read32(0x1F, 0, 0x84), 0x001C0681u);
  EXPECT_FALSE(board().superIo().inConfigMode());
  EXPECT_EQ(board().superIo().configRegister(0x12), 0x4E) << "configuration port moved to 0x4E";
  EXPECT_EQ(board().superIo().runtimeRegister(0x680), 0xFF);
  EXPECT_EQ(board().superIo().runtimeRegister(0x687), 0x00);
}

TEST_F(HookListA, KbcDecodeReplacesTheFixedDecodesAndKeepsTheGenericRange) {
  EXPECT_EQ(SuperIoEarlyInit(nullptr, services()), EFI_SUCCESS);
  bus().clearTrace();
  EXPECT_EQ(LpcKbcDecodeInit(nullptr, services()), EFI_SUCCESS);
  std::vector<IoAccess> expected = {writeOf(0xCF8, 4, kLpcCf8), writeOf(0xCFC, 4, 0x1C0F0000)};
  rmw16(expected, 0x82, 0x1C0F, 0x1C0F);
  std::vector<IoAccess> lpc;
  for (const IoAccess &access : bus().trace()) {
    if (access.port >= 0xCF8 && access.port <= 0xCFF) lpc.push_back(access);
  }
  EXPECT_EQ(lpc, expected);
  EXPECT_EQ(pci().read16(0x1F, 0, 0x80), 0x0000);
  EXPECT_EQ(pci().read16(0x1F, 0, 0x82), 0x1C0F);
  EXPECT_EQ(pci().read32(0x1F, 0, 0x84), 0x001C0681u);
}

// Reads the core's entries from slot 0 up to the installed count, which is installation order.
std::vector<EFI_GUID> installedGuids(const PEI_CORE_PRIVATE *core) {
  std::vector<EFI_GUID> guids;
  for (INT32 slot = 0; slot < core->InstalledCount; slot++) guids.push_back(*core->Entries[slot].Ppi->Guid);
  return guids;
}

bool sameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST_F(HookListA, RunsInOrderAndInstallsItsPpisInThatOrder) {
  const PEI_CORE_PRIVATE *core = PeiCorePrivateFromServices(services());
  ASSERT_EQ(RunPreMemoryHooks(nullptr, services()), EFI_SUCCESS);
  const EFI_GUID expected[] = {
      DATA_CMOS_BANKS_HOB_GUID,
      PLATFORM_CMOS_MAP_HOB_GUID,
      FLASH_AREA_HOB_GUID,
      DEFAULTS_TABLE_GUID,
      PLATFORM_BYTE_03_PPI_GUID,
      PLATFORM_BYTES_050A_PPI_GUID,
      PLATFORM_BYTE_FF_PPI_GUID,
      PLATFORM_TABLE_PPI_GUID,
      EFI_PEI_CPU_IO_PPI_INSTALLED_GUID,
      EFI_PEI_PCI_CFG2_PPI_GUID,
      // The data store's reload from defaults clears CMOS before the CMOS
      // manager stores its address and latches there.
      PEI_DATA_STORE_PPI_GUID,
      EFI_SEC_PLATFORM_INFORMATION_PPI_GUID,
      CMOS_MANAGER_PPI_GUID,
      EFI_PEI_PROGRESS_CODE_PPI_GUID,
      PCI_REGISTER_TABLE_PPI_GUID,
  };
  // Hooks of other subsystems install their own PPIs in between; these must
  // appear in this order. The fixture installed the first CPU I/O marker.
  std::vector<EFI_GUID> guids = installedGuids(core);
  // Slot 0 holds the marker from the fixture, so the search starts behind it.
  size_t next = 1;
  // Matches the expected GUIDs as a subsequence. The position never moves back, so a GUID that was
  // installed too early is not found, the position runs off the end, and the entries after it fail
  // as well.
  for (size_t i = 0; i < std::size(expected); i++) {
    while (next < guids.size() && !sameGuid(guids[next], expected[i])) next++;
    EXPECT_LT(next, guids.size()) << "PPI " << i << " missing or out of order";
    next++;
  }
  EXPECT_EQ((*services())->PciCfg != nullptr, true);
  EXPECT_EQ(board().uart().lineControl(), 0x07) << "the status code hook programmed the UART";
}

// The slice tools run stops with the data store: everything before it
// installed, the NVRAM set-up and what follows not run.
TEST_F(HookListA, TheSliceUpToTheDataStoreEndsWithIt) {
  const PEI_CORE_PRIVATE *core = PeiCorePrivateFromServices(services());
  ASSERT_EQ(RunPreMemoryHooksUpToDataStore(nullptr, services()), EFI_SUCCESS);
  std::vector<EFI_GUID> guids = installedGuids(core);
  const EFI_GUID store = PEI_DATA_STORE_PPI_GUID;
  const EFI_GUID variables = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
  const EFI_GUID pci = EFI_PEI_PCI_CFG2_PPI_GUID;
  auto installed = [&](const EFI_GUID &guid) {
    return std::any_of(guids.begin(), guids.end(), [&](const EFI_GUID &g) { return sameGuid(g, guid); });
  };
  EXPECT_TRUE(installed(pci));
  EXPECT_TRUE(sameGuid(guids.back(), store)) << "the data store is the last hook run";
  EXPECT_FALSE(installed(variables));
}

// The data of every GUID HOB of a name, in list order.
std::vector<std::vector<uint8_t>> guidHobData(const EFI_HOB_HANDOFF_INFO_TABLE *phit, const EFI_GUID &name) {
  std::vector<std::vector<uint8_t>> out;
  // The walk relies on an end HOB and on non-zero lengths; a length of 0 would keep it on the same
  // HOB forever.
  for (auto *hob = reinterpret_cast<const uint8_t *>(phit);;) {
    auto *header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(hob);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    auto *guid_hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob);
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && sameGuid(guid_hob->Name, name)) {
      // The range runs to the end of the HOB, so any bytes that round the length up to a multiple
      // of 8 are included.
      out.emplace_back(hob + 24, hob + header->HobLength);
    }
    hob += header->HobLength;
  }
  return out;
}

// Lays out each value as eight bytes, lowest first: 0x7000 becomes 00 70 followed by six zero
// bytes.
std::vector<uint8_t> bytesOf(std::initializer_list<uint64_t> values) {
  std::vector<uint8_t> out;
  for (uint64_t value : values) {
    for (int i = 0; i < 8; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return out;
}

TEST_F(HookListA, PlatformDataHobsHoldTheirExactContents) {
  ASSERT_EQ(PublishPlatformData(nullptr, services()), EFI_SUCCESS);
  const EFI_HOB_HANDOFF_INFO_TABLE *phit = PeiCorePrivateFromServices(services())->HobList;
  auto one = [&](const EFI_GUID &guid) {
    auto all = guidHobData(phit, guid);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? std::vector<uint8_t>{} : all[0];
  };

  std::vector<uint8_t> banks = one(DATA_CMOS_BANKS_HOB_GUID);
  ASSERT_EQ(banks.size(), 8u);
  uint64_t bank_address;
  std::memcpy(&bank_address, banks.data(), 8);
  auto *bank = reinterpret_cast<const uint8_t *>(uintptr_t{bank_address});
  uint64_t ranges;
  std::memcpy(&ranges, bank, 8);
  EXPECT_NE(ranges, 0u);
  EXPECT_EQ(bank[8], 0x70);
  EXPECT_EQ(bank[9], 0x71);
  EXPECT_EQ(std::vector<uint8_t>(bank + 10, bank + 32), std::vector<uint8_t>(22, 0)) << "one bank, then the end";
  auto *range = reinterpret_cast<const uint8_t *>(uintptr_t{ranges});
  EXPECT_EQ(range[0] | range[1], 0) << "an empty checksum-range list";

  std::vector<uint8_t> map_hob = one(PLATFORM_CMOS_MAP_HOB_GUID);
  ASSERT_EQ(map_hob.size(), 24u);
  EFI_GUID ns = PLATFORM_DATA_NAMESPACE_GUID;
  EXPECT_EQ(std::memcmp(map_hob.data(), &ns, 16), 0);
  uint64_t map_address;
  std::memcpy(&map_address, map_hob.data() + 16, 8);
  auto *map = reinterpret_cast<const CMOS_MAP_ENTRY *>(uintptr_t{map_address});
  // The thirteen items, then the error log's second bytes, which the next
  // boot reads again.
  const uint32_t keys[] = {0x2,    0x4AB,  0x4AD,  0x4AF, 0x78,  0x24DA, 0x24DB, 0x24DC,
                           0x24DD, 0x24DE, 0x24DF, 0x79,  0x179, 0x4AC,  0x4AE,  0x4B0};
  const uint8_t registers[] = {0x6F, 0x69, 0x6B, 0x6D, 0x78, 0x64, 0x66, 0x67,
                               0x6A, 0x6C, 0x6E, 0x79, 0x79, 0x3A, 0x3B, 0x3C};
  const uint8_t masks[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0x0F, 0xF0, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(map[i].Key, keys[i]);
    EXPECT_EQ(map[i].Bank, 0);
    EXPECT_EQ(map[i].Register, registers[i]);
    EXPECT_EQ(map[i].Mask, masks[i]);
    EXPECT_EQ(map[i].ChecksumRange, 0);
  }
  EXPECT_EQ(map[16].Key, 0u);

  const std::initializer_list<uint64_t> area = {0x600000, 0x7000,     0xFFA40000, 0xFFA48000,
                                                0x1000,   0xFFA47000, 0xFFA4F000};
  EXPECT_EQ(one(FLASH_AREA_HOB_GUID), bytesOf(area));
  std::vector<uint8_t> regions = bytesOf(area);
  for (uint8_t byte : bytesOf({2, 0xFFA00000, 0x40000, 0xFFA50000, 0x40000, 0, 0})) regions.push_back(byte);
  EXPECT_EQ(one(FLASH_REGIONS_HOB_GUID), regions);
  EXPECT_EQ(one(DEFAULTS_TABLE_GUID), bytesOf({reinterpret_cast<uintptr_t>(BUILTIN_DEFAULTS_TABLE)}));
  EXPECT_EQ(one(PLATFORM_TABLE_HOB_GUID), bytesOf({reinterpret_cast<uintptr_t>(&gPlatformInfoTable)}));

  // The descriptor list: four markers, three data PPIs, then the platform table.
  const PEI_CORE_PRIVATE *core = PeiCorePrivateFromServices(services());
  const EFI_PEI_PPI_DESCRIPTOR *first = core->Entries[1].Ppi;
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(first[i].Flags, 0x10u);
    EXPECT_EQ(first[i].Ppi, nullptr);
  }
  EXPECT_EQ(*static_cast<const uint8_t *>(first[4].Ppi), 0x03);
  EXPECT_EQ(std::memcmp(first[5].Ppi, "\x05\x0A\x00\x00", 4), 0);
  EXPECT_EQ(*static_cast<const uint8_t *>(first[6].Ppi), 0xFF);
  EXPECT_EQ(first[7].Flags, 0x80000010u);
  EXPECT_EQ(first[7].Ppi, &gPlatformInfoTable);
}

// Uses a separate core without the fixture's CPU I/O marker, so the count is exactly the list's
// own four markers, three data PPIs and platform table.
TEST_F(HookListA, FullHobListSkipsTheHobsButStillInstallsThePpis) {
  test::CoreHarness tight(board::kPeiTempRamBase, 64);
  EXPECT_EQ(PublishPlatformData(nullptr, tight.services()), EFI_SUCCESS);
  EXPECT_EQ(tight.core()->InstalledCount, 8);
}

}  // namespace
