// The manager's two hooks: its judgement of the chip at the start, the
// record it installs, and the HOB it publishes after the switch to memory.
#include "cmos/cmos_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "cmos/cmos_tables.h"
#include "platform/guid_hob.h"
#include "tests/cmos/cmos_fixture.h"

namespace {

using namespace cmostest;

// A chip that held something: persistent registers their own number, the
// others 0xEE, and a stored checksum of 0 (right for this build's lists).
void usedChip(std::array<uint8_t, 256> &bytes) {
  // The loop covers the managed range only. Registers below 0x40 keep the factory contents, so the
  // diagnostic byte 0x0E starts as start() left it.
  for (int r = 0x40; r <= 0xBF; r++) bytes[r] = isPersistent(r) ? static_cast<uint8_t>(r) : 0xEE;
  bytes[0x40] = 0;
  bytes[0x41] = 0;
}

// The manager's address is stored high byte first: 0x12, 0x34, 0x56, 0x78 in registers 0x42 to
// 0x45 reads back as 0x12345678. Each byte that is shifted is widened to uint32_t first, because a
// plain uint8_t would become a signed int and a value from 0x80 up would run into its sign bit at
// a shift of 24.
uint32_t addressIn(const std::array<uint8_t, 256> &bytes) {
  return uint32_t{bytes[0x42]} << 24 | uint32_t{bytes[0x43]} << 16 | uint32_t{bytes[0x44]} << 8 | bytes[0x45];
}

class CmosHooks : public CmosFixture {
 protected:
  // Returns what LocatePpi finds afterwards, so a failed hook yields nullptr and not a half-built
  // record. Unlike create(), it leaves the trace alone, which lets writesOf() count the writes of
  // the hook itself. The status is checked with EXPECT because a fatal ASSERT cannot be used in a
  // function that returns a value.
  CMOS_MANAGER_PPI *runPreMemoryHook(EFI_STATUS expected = EFI_SUCCESS) {
    EXPECT_EQ(CmosManagerPreMemoryHook(nullptr, services()), expected);
    return installed();
  }
};

TEST_F(CmosHooks, FirstBootOnAGoodBatteryLoadsDefaultsOnceAndStoresTheManagersAddress) {
  start({.booted_before = false, .fill = usedChip});
  CMOS_MANAGER_PPI *manager = runPreMemoryHook();
  ASSERT_NE(manager, nullptr);
  // Register 0x89 is managed, not persistent and has a default, so each run of the defaults writes
  // it exactly once. That makes its write count a counter of loads.
  EXPECT_EQ(writesOf(0x89), 1u) << "defaults loaded once";
  // Persistent registers must still hold their own number and the others must hold their default
  // in place of 0xEE. Registers 0x42 to 0x46 are left out because the hook changes them
  // afterwards: four take the address and 0x46 takes the latches, both checked below.
  for (int r = 0x40; r <= 0xBF; r++) {
    if (r >= 0x42 && r <= 0x46) continue;
    uint8_t expected = isPersistent(r) ? static_cast<uint8_t>(r)
                       : r == 0x48     ? 0x01
                       : r == 0x6F     ? 0xA5
                       : r == 0x89     ? 0x0A
                                       : 0;
    EXPECT_EQ(reg(r), expected) << "register " << r;
  }
  EXPECT_EQ(reg(0x46), 0x46 | 0x08 | 0x04) << "first boot and defaults loaded latched";
  EXPECT_EQ(addressIn(chip().contents()), test::addressOf(manager));

  // The whole status word is compared, so this list also proves what is absent: no bad checksum,
  // no lost power, no buffering and no re-entry.
  const UINT32 set = CMOS_STS_VALID | CMOS_STS_INSTALLED | CMOS_STS_USABLE | CMOS_STS_FIRST_BOOT | CMOS_STS_BSP |
                     CMOS_STS_DEFAULTS_ON_FIRST_BOOT | CMOS_STS_DEFAULTS_ON_BAD | CMOS_STS_DEFAULTS_LOADED;
  EXPECT_EQ(field(manager->Status), set);

  // The first-boot test asked for the variable as the manager must.
  ASSERT_EQ(FakeVariables::calls.size(), 1u);
  EXPECT_EQ(FakeVariables::calls[0].name, u"MonotonicCounter");
  EXPECT_FALSE(FakeVariables::calls[0].attributes);
  // The fake records the size on entry, before it could lower it to the 4 bytes it returns. The 12
  // is therefore the room the manager offers, not the length of the variable.
  EXPECT_EQ(FakeVariables::calls[0].size, 12u);
  EXPECT_TRUE(FakeVariables::calls[0].buffer);
}

TEST_F(CmosHooks, TheStartJudgesTheChipAndActsOnIt) {
  struct Case {
    const char *name;
    ChipSetup setup;
    size_t loads;  // runs of LoadDefaults, seen as writes of register 0x89
    bool address_stored;
    UINT32 set;    // status bits that must be set
    UINT32 clear;  // and clear
    uint8_t diagnostic;
  };
  // The lists of this build give a checksum of 0, so any other stored value is a mismatch. The two
  // bytes are set after usedChip(), which would otherwise zero them again.
  const std::function<void(std::array<uint8_t, 256> &)> bad_checksum = [](std::array<uint8_t, 256> &bytes) {
    usedChip(bytes);
    bytes[0x40] = 0x12;
    bytes[0x41] = 0x34;
  };
  const UINT32 judged = CMOS_STS_BAD_CHECKSUM | CMOS_STS_POWER_LOST | CMOS_STS_BUFFERED | CMOS_STS_FIRST_BOOT;
  // First boot and a bad chip are separate reasons to load defaults, so a board with both loads
  // twice. The first-boot load needs the bootstrap processor, while lost power loads on an
  // application processor as well. A dead battery loads nothing, since the chip could not keep it.
  // The address is stored only by the bootstrap processor on a chip with a good battery.
  const Case cases[] = {
      {"later boot, good chip", {.fill = usedChip}, 0, true, CMOS_STS_USABLE, judged, 0x00},
      {"first boot with lost clock power: twice",
       {.rtc_power_failed = true, .booted_before = false, .fill = usedChip},
       2,
       true,
       CMOS_STS_POWER_LOST | CMOS_STS_FIRST_BOOT | CMOS_STS_DEFAULTS_LOADED,
       CMOS_STS_BUFFERED | CMOS_STS_BAD_CHECKSUM,
       0x80},
      {"stored checksum 0x1234",
       {.fill = bad_checksum},
       1,
       true,
       CMOS_STS_DEFAULTS_LOADED,
       CMOS_STS_BAD_CHECKSUM | CMOS_STS_BUFFERED,
       0x40},
      {"dead battery: buffered; the garbage fails the checksum too",
       {.battery = false},
       0,
       false,
       CMOS_STS_POWER_LOST | CMOS_STS_BUFFERED,
       CMOS_STS_USABLE | CMOS_STS_DEFAULTS_LOADED,
       0xC0},
      {"application processor, first boot",
       {.bootstrap = false, .booted_before = false, .fill = usedChip},
       0,
       false,
       CMOS_STS_FIRST_BOOT,
       CMOS_STS_BSP | CMOS_STS_DEFAULTS_LOADED,
       0x00},
      {"application processor, lost power",
       {.rtc_power_failed = true, .bootstrap = false, .fill = usedChip},
       1,
       false,
       CMOS_STS_POWER_LOST | CMOS_STS_DEFAULTS_LOADED,
       CMOS_STS_BSP | CMOS_STS_BUFFERED,
       0x80},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start(c.setup);
    // Taken after start() has power-cycled the board, so with a dead battery this is already the
    // garbage the chip came up with.
    std::array<uint8_t, 256> before = chip().contents();
    CMOS_MANAGER_PPI *manager = runPreMemoryHook();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(writesOf(0x89), c.loads);
    EXPECT_EQ(manager->Status & c.set, c.set);
    EXPECT_EQ(manager->Status & c.clear, 0u);
    // The diagnostic bits the judgement calls for are set, and no others.
    EXPECT_EQ(reg(0x0E) & c.diagnostic, c.diagnostic);
    // A diagnostic bit that the case does not call for must equal its old value, not 0, because
    // the byte may have held it before. For a diagnostic of 0x40 the mask is 0xC0 & ~0x40 = 0x80,
    // so bit 7 is compared; for 0xC0 the mask is 0 and nothing is left to compare.
    EXPECT_EQ(reg(0x0E) & 0xC0 & ~c.diagnostic, before[0x0E] & 0xC0 & ~c.diagnostic);
    if (c.address_stored) {
      EXPECT_EQ(addressIn(chip().contents()), test::addressOf(manager));
    } else {
      // The high byte of the address goes to 0x42, so no write there means no address was stored.
      // The contents could not show this, as the register may hold anything beforehand.
      EXPECT_EQ(writesOf(0x42), 0u);
    }
  }
}

TEST_F(CmosHooks, ABadChecksumKeepsItsLatchAndDiagnosticBitAfterTheDefaultsMendIt) {
  start({.fill = [](std::array<uint8_t, 256> &bytes) {
    usedChip(bytes);
    bytes[0x41] = 0x01;
  }});
  CMOS_MANAGER_PPI *manager = runPreMemoryHook();
  ASSERT_NE(manager, nullptr);
  // Loading the defaults stores a matching checksum, and the status bit goes with the mismatch.
  // What the chip itself recorded has to outlast that, or nobody could later tell that this start
  // found a bad checksum.
  EXPECT_EQ(manager->Status & CMOS_STS_BAD_CHECKSUM, 0u);
  EXPECT_EQ(reg(0x46) & 0x02, 0x02) << "token 0x1231";
  EXPECT_EQ(reg(0x0E) & 0x40, 0x40);
  EXPECT_EQ(reg(0x40), 0);
  EXPECT_EQ(reg(0x41), 0);
}

TEST_F(CmosHooks, WithADeadBatteryTokenAccessesGoToTheImage) {
  start({.battery = false});
  std::array<uint8_t, 256> garbage = chip().contents();
  CMOS_MANAGER_PPI *manager = runPreMemoryHook();
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(manager->Status & CMOS_STS_BUFFERED, 0u);
  EXPECT_NE(field(manager->DefaultsImage), gCmosDefaultsImage.Entries) << "a pool copy";
  EXPECT_EQ(reg(0x46), garbage[0x46]) << "no latches on a chip that cannot keep them";

  bus().clearTrace();
  UINT8 value = 0;
  ASSERT_EQ(manager->Read(manager, 0x8448, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x0A);
  ASSERT_EQ(manager->Write(manager, 0x8448, 0x33), EFI_SUCCESS);
  ASSERT_EQ(manager->Read(manager, 0x8448, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x33);
  EXPECT_TRUE(cmosTraffic().empty());
  EXPECT_EQ(reg(0x89), garbage[0x89]);
  EXPECT_EQ(manager->Read(manager, 0x8378, &value), EFI_DEVICE_ERROR)
      << "the data store's check byte is no token of the image's";
  EXPECT_EQ(manager->Read(manager, 0x20, &value), EFI_DEVICE_ERROR);
  EXPECT_EQ(manager->Read(manager, 0x8210, &value), EFI_DEVICE_ERROR) << "persistent: neither image nor chip";

  CMOS_LEGACY_STATUS legacy{};
  ASSERT_EQ(manager->GetLegacyStatus(manager, &legacy), EFI_SUCCESS);
  EXPECT_EQ(legacy.StatusDValue, 0x00);
  EXPECT_EQ(legacy.Flags, CMOS_LEGACY_BUFFERED | CMOS_LEGACY_NOT_USABLE | CMOS_LEGACY_POWER_LOST);
}

TEST_F(CmosHooks, ASecondRunFindsTheInstalledManagerAndOnlyMarksIt) {
  CMOS_MANAGER_PPI *first = runPreMemoryHook();
  ASSERT_NE(first, nullptr);
  // Pool allocations are HOBs too, so an unmoved end of the list shows that the second run
  // allocated nothing.
  uint64_t end = PeiCorePrivateFromServices(services())->HobList->EfiEndOfHobList;
  bus().clearTrace();
  EXPECT_EQ(CmosManagerPreMemoryHook(nullptr, services()), EFI_SUCCESS);
  EXPECT_EQ(installed(), first);
  EXPECT_NE(first->Status & CMOS_STS_REENTERED, 0u);
  EXPECT_EQ(PeiCorePrivateFromServices(services())->HobList->EfiEndOfHobList, end) << "no second record";
  // No port access at all means the chip is not judged again and no defaults are loaded a second
  // time.
  EXPECT_TRUE(cmosTraffic().empty());
  const EFI_GUID guid = CMOS_MANAGER_PPI_GUID;
  // Instance 1 would exist if the second run had installed the interface again.
  EXPECT_EQ((*services())->LocatePpi(services(), &guid, 1, nullptr, nullptr), EFI_NOT_FOUND);
}

TEST_F(CmosHooks, WithoutPoolOrAPpiSlotTheHookFails) {
  EFI_HOB_HANDOFF_INFO_TABLE *phit = PeiCorePrivateFromServices(services())->HobList;
  uint64_t free_bottom = phit->EfiFreeMemoryBottom;
  // With the free bottom raised to the top there is no room for another HOB, so the record cannot
  // be allocated. The old value is put back below, because the second half needs the pool to work
  // and only the PPI database to be full.
  phit->EfiFreeMemoryBottom = phit->EfiFreeMemoryTop;
  EXPECT_EQ(runPreMemoryHook(EFI_UNSUPPORTED), nullptr);
  phit->EfiFreeMemoryBottom = free_bottom;

  // A full PPI database: the record exists, but says it could not install.
  std::deque<std::pair<EFI_GUID, EFI_PEI_PPI_DESCRIPTOR>> fillers;
  // The database keeps pointers to the descriptors, and each descriptor points to its GUID. A
  // deque does not move its elements when it grows at the end, so those pointers stay valid; a
  // vector would leave them dangling.
  for (;;) {
    auto &[guid, descriptor] = fillers.emplace_back();
    guid = {0x0C0C0C0C, 0, 0, {0, 0, 0, 0, 0, 0, 0, static_cast<UINT8>(fillers.size())}};
    descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &guid, nullptr};
    // The first refusal ends the loop and shows that no slot is left for the manager.
    if ((*services())->InstallPpi(services(), &descriptor) != EFI_SUCCESS) break;
  }
  EXPECT_EQ(runPreMemoryHook(EFI_UNSUPPORTED), nullptr);
  CMOS_MANAGER_PPI *record = CmosFindOrCreateManager(services());
  ASSERT_NE(record, nullptr);
  // Called directly, the installation reports the real cause, while the hook turns it into
  // EFI_UNSUPPORTED, the same answer as for a missing pool.
  EXPECT_EQ(record->InstallInterface(record), EFI_OUT_OF_RESOURCES);
  // Masking both bits and comparing with one checks two things at once: the failure is set and the
  // installed bit is clear.
  EXPECT_EQ(record->Status & (CMOS_STS_INSTALL_FAILED | CMOS_STS_INSTALLED), CMOS_STS_INSTALL_FAILED);
}

class CmosPostMemory : public CmosHooks {
 protected:
  // FindFirstGuidHob returns the data behind the header and leaves the start of the HOB in the
  // cursor. The structure includes the header, so the cursor is what gets cast; the data pointer
  // only tells whether a HOB was found.
  const CMOS_MANAGER_HOB *hob() {
    const EFI_GUID guid = CMOS_MANAGER_HOB_GUID;
    void *cursor = nullptr;
    void *data = FindFirstGuidHob(services(), &guid, &cursor);
    return data ? static_cast<const CMOS_MANAGER_HOB *>(cursor) : nullptr;
  }
};

TEST_F(CmosPostMemory, TheHobCarriesTheStatusAndTheFourTablesAndTheRecordMovesOntoThem) {
  CMOS_MANAGER_PPI *manager = runPreMemoryHook();
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(hob(), nullptr);
  ASSERT_EQ(CmosManagerPostMemoryHook(nullptr, services()), EFI_SUCCESS);
  const CMOS_MANAGER_HOB *published = hob();
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(published->Header.Header.HobLength, 720) << "716 rounded up to 8";
  const CMOS_MANAGER_HOB_DATA &data = published->Data;
  EXPECT_NE(manager->Status & CMOS_STS_MEMORY, 0u);
  EXPECT_EQ(data.Status, field(manager->Status));
  EXPECT_EQ(data.Checksum, 0);
  EXPECT_EQ(data.FirstManagedRegister, 0x40);
  EXPECT_EQ(data.LastManagedRegister, 0xBF);
  EXPECT_EQ(data.TokenCount, 49);
  // The registers other owners hold are kept out of the defaults: 25 of
  // the 128, which leaves 103 with an entry.
  EXPECT_EQ(data.DefaultsCount, 104);
  EXPECT_EQ(data.NoChecksumCount, 104);
  EXPECT_EQ(data.PersistentCount, 26);
  EXPECT_TRUE(std::equal(data.TokenTable, data.TokenTable + 49, gCmosTokenTable.Entries));
  EXPECT_EQ(data.TokenTable[44], 0x1230);
  EXPECT_EQ(data.DefaultsImage[4], 0x01);
  EXPECT_EQ(data.DefaultsImage[kEntryOf0x89], 0x0A);
  EXPECT_EQ(std::count(data.DefaultsImage + 1, data.DefaultsImage + 104, 0), 101) << "no default for 0x6F";
  const UINT16 first_no_checksum[] = {0, 0x40, 0x41, 0x47};
  EXPECT_TRUE(std::equal(first_no_checksum, first_no_checksum + 4, data.NoChecksumList));
  EXPECT_EQ(data.NoChecksumList[103], 0xBF);
  EXPECT_EQ(data.PersistentList[1], 0x42);
  EXPECT_EQ(data.PersistentList[25], 0x7F);
  // The rest of each area is reserved and reads 0.
  EXPECT_TRUE(std::all_of(data.DefaultsImage + 104, data.DefaultsImage + 129, [](UINT16 v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(data.PersistentList + 26, data.PersistentList + 49, [](UINT16 v) { return v == 0; }));

  EXPECT_EQ(field(manager->Hob), published);
  EXPECT_EQ(field(manager->TokenTable), data.TokenTable);
  EXPECT_EQ(field(manager->DefaultsImage), data.DefaultsImage);
  EXPECT_EQ(field(manager->NoChecksumList), data.NoChecksumList);
  EXPECT_EQ(field(manager->PersistentList), data.PersistentList);

  const EFI_GUID ready = CMOS_MANAGER_HOB_READY_GUID;
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  void *interface = reinterpret_cast<void *>(1);
  ASSERT_EQ((*services())->LocatePpi(services(), &ready, 0, &descriptor, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(descriptor),
            reinterpret_cast<uint8_t *>(manager) + offsetof(CMOS_MANAGER_PPI, HobReadyDescriptor));
  EXPECT_EQ(descriptor->Flags, 0x80000010u);

  // The HOB's status and checksum stay current.
  manager->SetStatus(manager, CMOS_STS_KEEP_UNCHECKED);
  EXPECT_EQ(data.Status, field(manager->Status));
  manager->ClearStatus(manager, CMOS_STS_KEEP_UNCHECKED);
  EXPECT_EQ(data.Status, field(manager->Status));
  manager->WriteChecksum(manager, 0x1234);
  EXPECT_EQ(data.Checksum, 0x1234);
}

TEST_F(CmosPostMemory, ABufferedImageMovesIntoTheHobWithWhatWasWrittenToIt) {
  start({.battery = false});
  CMOS_MANAGER_PPI *manager = runPreMemoryHook();
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(manager->Write(manager, 0x8448, 0x66), EFI_SUCCESS);
  ASSERT_EQ(CmosManagerPostMemoryHook(nullptr, services()), EFI_SUCCESS);
  const CMOS_MANAGER_HOB *published = hob();
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(published->Data.DefaultsImage[kEntryOf0x89], 0x66);
  ASSERT_EQ(manager->Write(manager, 0x8448, 0x67), EFI_SUCCESS);
  EXPECT_EQ(published->Data.DefaultsImage[kEntryOf0x89], 0x67) << "buffered writes land in the HOB now";
  EXPECT_EQ(writesOf(0x42), 0u) << "no address on a chip that cannot keep it";
}

TEST_F(CmosPostMemory, WithoutRoomForTheHobTheTablesStayAndNothingIsAnnounced) {
  CMOS_MANAGER_PPI *manager = runPreMemoryHook();
  ASSERT_NE(manager, nullptr);
  EFI_HOB_HANDOFF_INFO_TABLE *phit = PeiCorePrivateFromServices(services())->HobList;
  // The pool is used up only after the record exists, so just the HOB fails. The hook still
  // succeeds, and the manager goes on with the tables it had.
  phit->EfiFreeMemoryBottom = phit->EfiFreeMemoryTop;
  EXPECT_EQ(CmosManagerPostMemoryHook(nullptr, services()), EFI_SUCCESS);
  EXPECT_EQ(field(manager->Hob), nullptr);
  EXPECT_EQ(field(manager->TokenTable), gCmosTokenTable.Entries);
  EXPECT_NE(manager->Status & CMOS_STS_MEMORY, 0u);
  const EFI_GUID ready = CMOS_MANAGER_HOB_READY_GUID;
  EXPECT_EQ((*services())->LocatePpi(services(), &ready, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(addressIn(chip().contents()), test::addressOf(manager));
}

TEST_F(CmosPostMemory, WithoutAManagerThereIsNothingToMove) {
  // No pre-memory hook has run in this test, and the post-memory hook does not create a manager by
  // itself.
  EXPECT_EQ(CmosManagerPostMemoryHook(nullptr, services()), EFI_NOT_FOUND);
  EXPECT_EQ(hob(), nullptr);
}

}  // namespace
