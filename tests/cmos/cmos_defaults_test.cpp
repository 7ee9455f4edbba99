// The checksum, the defaults image and buffered mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "cmos/cmos_tables.h"
#include "tests/cmos/cmos_fixture.h"

namespace {

using namespace cmostest;

// Persistent registers hold their own number, every other managed one 0xEE:
// the stored checksum 0xEEEE is then wrong.
void junkChip(std::array<uint8_t, 256> &bytes) {
  // The pattern shows who wrote what: persistent 0x42 has to stay 0x42, while 0x89 starts as 0xEE
  // and shows any default written over it.
  for (int r = 0x40; r <= 0xBF; r++) bytes[r] = isPersistent(r) ? static_cast<uint8_t>(r) : 0xEE;
}

// The expected defaults are spelled out here and not read from gCmosDefaultsImage, so a wrong
// entry in that image is noticed.
uint8_t defaultOf(int r) {
  switch (r) {
    case 0x48: return 0x01;
    case 0x89: return 0x0A;
    default: return 0;
  }
}

class CmosDefaults : public CmosFixture {
 protected:
  // Creating the manager already checks the checksum, so the record comes back with
  // CMOS_STS_BAD_CHECKSUM set.
  CMOS_MANAGER_PPI *startJunk(bool booted_before = true) {
    start({.booted_before = booted_before, .fill = junkChip});
    return create();
  }
  // A table of the test's in board RAM, where the record's pointers can reach it.
  UINT16 *table(const std::vector<UINT16> &entries) {
    // The size is in bytes, not entries.
    return place<UINT16>(entries.data(), entries.size() * sizeof(UINT16));
  }
};

TEST_F(CmosDefaults, WithThisBuildsListsTheChecksumIsZeroAndAnyOtherStoredValueIsBad) {
  CMOS_MANAGER_PPI *manager = startJunk();
  // Starts as a value the sum must not have, so the 0 expected below is known to have been
  // written.
  UINT16 sum = 0xFFFF;
  EXPECT_EQ(manager->ComputeChecksum(manager, &sum), EFI_SUCCESS);
  EXPECT_EQ(sum, 0) << "no register is checksummed";
  UINT16 stored = 0;
  manager->ReadChecksum(manager, &stored);
  EXPECT_EQ(stored, 0xEEEE);
  EXPECT_NE(manager->Status & CMOS_STS_BAD_CHECKSUM, 0u);
  // A bad checksum shows in three places: the record's status, bit 1 of register 0x46 and bit 6 of
  // the diagnostic register 0x0E.
  EXPECT_EQ(reg(0x46) & 0x02, 0x02) << "latched";
  EXPECT_EQ(reg(0x0E) & 0x40, 0x40);

  // Storing the computed sum, 0, makes the two agree; the next ComputeChecksum has to leave the
  // status bit clear.
  ASSERT_EQ(manager->WriteChecksum(manager, 0), EFI_SUCCESS);
  EXPECT_EQ(manager->ComputeChecksum(manager, &sum), EFI_SUCCESS);
  EXPECT_EQ(manager->Status & CMOS_STS_BAD_CHECKSUM, 0u);
  EXPECT_EQ(reg(0x0E) & 0x40, 0x40) << "the manager never clears the diagnostic bit";
}

TEST_F(CmosDefaults, LoadDefaultsWritesTheImageAndLeavesThePersistentRegisters) {
  CMOS_MANAGER_PPI *manager = startJunk();
  ASSERT_EQ(manager->LoadDefaults(manager), EFI_SUCCESS);
  // Registers 0x40 and 0x41 fit the same rule, as their default and the checksum stored over it
  // are both 0.
  for (int r = 0x40; r <= 0xBF; r++) {
    EXPECT_EQ(reg(r), isPersistent(r) ? r : defaultOf(r)) << "register " << r;
  }
  EXPECT_EQ(writesOf(0x89), 1u);
  EXPECT_EQ(writesOf(0x40), 2u) << "its default, then the checksum";
  // The junk in 0x42 equals its number, so only the write count shows it was left alone and not
  // rewritten with the same value.
  EXPECT_EQ(writesOf(0x42), 0u);
  // The lock must not outlast the load: while it is set, token writes leave the stored checksum as
  // it is.
  EXPECT_EQ(manager->Status & (CMOS_STS_BAD_CHECKSUM | CMOS_STS_CHECKSUM_LOCK | CMOS_STS_DEFAULTS_SHORT), 0u);
  EXPECT_NE(manager->Status & CMOS_STS_DEFAULTS_LOADED, 0u);
}

TEST_F(CmosDefaults, KeptUncheckedRegistersAreSkippedOnABadChecksumUnlessItIsTheFirstBoot) {
  for (bool first_boot : {false, true}) {
    SCOPED_TRACE(first_boot ? "first boot" : "a later boot");
    // The argument is booted_before, hence the negation.
    CMOS_MANAGER_PPI *manager = startJunk(!first_boot);
    ASSERT_NE(manager->Status & CMOS_STS_BAD_CHECKSUM, 0u);
    manager->SetStatus(manager, CMOS_STS_KEEP_UNCHECKED);
    ASSERT_EQ(manager->LoadDefaults(manager), EFI_SUCCESS);
    // Starts at 0x47: 0x40 and 0x41 receive the checksum and are checked below, and 0x46 holds
    // latch bits, among them the first boot's.
    for (int r = 0x47; r <= 0xBF; r++) {
      // With this build's lists no register is checksummed, so the keep flag covers every register
      // that is not persistent. Register 0x89 becomes 0x0A on a first boot and stays 0xEE on a
      // later one.
      uint8_t expected = isPersistent(r) ? static_cast<uint8_t>(r) : first_boot ? defaultOf(r) : 0xEE;
      EXPECT_EQ(reg(r), expected) << "register " << r;
    }
    // The checksum is stored whichever registers were written.
    EXPECT_EQ(reg(0x40), 0);
    EXPECT_EQ(reg(0x41), 0);
    EXPECT_EQ(manager->Status & CMOS_STS_BAD_CHECKSUM, 0u);
  }
}

TEST_F(CmosDefaults, AShortImageOrAFailedWriteStopsTheWalkWithoutAChecksum) {
  struct Case {
    const char *name;
    UINT16 count;
    UINT16 last_register;
    UINT32 short_bit;
    int last_written;
  };
  // Entry 0 belongs to no register and entry 1 to 0x40, so 50 entries serve 49 registers and the
  // walk ends after 0x89. In the second case 200 entries are enough for the 193 registers from
  // 0x40 to 0x100, so the short bit stays clear and it is the write to 0x100, past the chip's 256
  // registers, that fails.
  const Case cases[] = {
      {"image of 50 entries", 50, 0xBF, CMOS_STS_DEFAULTS_SHORT, 0x89},  // the 49th register with an entry
      {"register past every bank", 200, 0x100, 0, 0xFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CMOS_MANAGER_PPI *manager = startJunk();
    std::vector<UINT16> image(c.count, 0);
    image[1] = 0x12;  // register 0x40, where a checksum would go
    image[2] = 0x34;
    manager->DefaultsImage = table(image);
    manager->DefaultsCount = c.count;
    manager->LastManagedRegister = c.last_register;
    EXPECT_EQ(manager->LoadDefaults(manager), EFI_UNSUPPORTED);
    EXPECT_EQ(manager->Status & CMOS_STS_DEFAULTS_SHORT, c.short_bit);
    // The flag is set even though the load failed, so it does not tell that all defaults went in.
    EXPECT_NE(manager->Status & CMOS_STS_DEFAULTS_LOADED, 0u);
    // A checksum stored at the end would have replaced these two bytes, which come straight from
    // the image.
    EXPECT_EQ(reg(0x40), 0x12) << "no checksum stored";
    EXPECT_EQ(reg(0x41), 0x34);
    EXPECT_EQ(reg(c.last_written), isPersistent(c.last_written) ? c.last_written : 0);
    // The junk ends at 0xBF, and after 0xFF there is no register left to look at.
    if (c.last_written < 0xBF) {
      EXPECT_EQ(reg(c.last_written + 1), 0xEE) << "the rest stays unwritten";
    }
    EXPECT_NE(manager->Status & CMOS_STS_BAD_CHECKSUM, 0u);
  }
}

TEST_F(CmosDefaults, BufferedModeCopiesTheImageOnceAndTokensThenWorkOnIt) {
  CMOS_MANAGER_PPI *manager = startJunk();
  UINT32 status = manager->Status;
  // Entering and leaving at once is refused before anything changes: status and image pointer stay
  // as they were.
  EXPECT_EQ(manager->BufferedMode(manager, CMOS_BUFFERED_ENTER | CMOS_BUFFERED_LEAVE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(field(manager->Status), status);
  EXPECT_EQ(field(manager->DefaultsImage), gCmosDefaultsImage.Entries);

  ASSERT_EQ(manager->BufferedMode(manager, CMOS_BUFFERED_ENTER), EFI_SUCCESS);
  UINT16 *copy = manager->DefaultsImage;
  EXPECT_NE(copy, gCmosDefaultsImage.Entries);
  EXPECT_TRUE(std::equal(copy, copy + CMOS_DEFAULTS_COUNT, gCmosDefaultsImage.Entries));
  EXPECT_EQ(manager->Status & CMOS_STS_BAD_CHECKSUM, 0u) << "the image's checksum is good";
  EXPECT_EQ(field(manager->Checksum), 0);

  // Pool memory is taken from the HOB list, so an unmoved end of the list proves that the second
  // call allocated nothing.
  auto hobEnd = [&] { return PeiCorePrivateFromServices(services())->HobList->EfiEndOfHobList; };
  uint64_t end = hobEnd();
  EXPECT_EQ(manager->BufferedMode(manager, CMOS_BUFFERED_ENTER), EFI_SUCCESS);
  EXPECT_EQ(field(manager->DefaultsImage), copy) << "no second copy";
  EXPECT_EQ(hobEnd(), end);

  // Registers with an entry live in the image now: no port access at all.
  bus().clearTrace();
  UINT8 value = 0;
  // Token 0x8448 stands for register 0x89: 0x448 / 8 = 0x89, just as 0x238 / 8 = 0x47 for token
  // 0x8238.
  ASSERT_EQ(manager->Write(manager, 0x8448, 0x11), EFI_SUCCESS);
  ASSERT_EQ(manager->Read(manager, 0x8448, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x11);
  EXPECT_EQ(copy[kEntryOf0x89], 0x11);
  EXPECT_TRUE(cmosTraffic().empty());
  EXPECT_EQ(reg(0x89), 0xEE);

  // Persistent registers have no entry and stay on a usable chip.
  ASSERT_EQ(manager->Read(manager, 0x8210, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x42);
  EXPECT_EQ(cmosTraffic(), lowerRead(0x42, 0x42));
  // Without an entry in the image and without a usable chip there is nowhere to read from, so the
  // access fails and does not make up a value.
  manager->Status &= ~CMOS_STS_USABLE;
  EXPECT_EQ(manager->Read(manager, 0x8210, &value), EFI_DEVICE_ERROR);
  manager->Status |= CMOS_STS_USABLE;

  // No-checksum registers of a usable chip that keeps them are the chip's.
  manager->SetStatus(manager, CMOS_STS_KEEP_UNCHECKED);
  // The image still holds 0x11 for this register; 0xEE shows that the read went to the chip.
  ASSERT_EQ(manager->Read(manager, 0x8448, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xEE);
  manager->ClearStatus(manager, CMOS_STS_KEEP_UNCHECKED);

  // 0x3F and 0xC0 are the neighbours of the managed range, 0x40 to 0xBF.
  EXPECT_EQ(CmosBufferedAccess(manager, CMOS_OPERATION_READ, 0x3F, 0xFF, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CmosBufferedAccess(manager, CMOS_OPERATION_READ, 0xC0, 0xFF, &value), EFI_INVALID_PARAMETER);

  // Leaving does not write the image back: the 0x11 stays in the copy and the chip keeps its 0xEE.
  ASSERT_EQ(manager->BufferedMode(manager, CMOS_BUFFERED_LEAVE), EFI_SUCCESS);
  ASSERT_EQ(manager->Read(manager, 0x8448, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xEE) << "the chip again";
}

TEST_F(CmosDefaults, ABufferedWriteLandsInTheEntryLoadDefaultsWritesToThatRegister) {
  CMOS_MANAGER_PPI *manager = startJunk();
  ASSERT_EQ(manager->BufferedMode(manager, CMOS_BUFFERED_ENTER), EFI_SUCCESS);
  for (int r = 0x40; r <= 0xBF; r++) {
    if (isPersistent(r)) continue;
    // Each register gets a value of its own, 0x89 for example 0xD3, so an entry that is off by one
    // place shows up.
    UINT8 value = static_cast<uint8_t>(r ^ 0x5A);
    ASSERT_EQ(CmosBufferedAccess(manager, CMOS_OPERATION_WRITE, static_cast<UINT16>(r), 0xFF, &value), EFI_SUCCESS);
  }
  manager->BufferedMode(manager, CMOS_BUFFERED_LEAVE);
  // DefaultsImage still points to the edited copy after buffered mode is left, so the load writes
  // the test's values to the chip.
  ASSERT_EQ(manager->LoadDefaults(manager), EFI_SUCCESS);
  // 0x40 and 0x41 are left out because the load stores the checksum over them.
  for (int r = 0x42; r <= 0xBF; r++) {
    EXPECT_EQ(reg(r), isPersistent(r) ? r : r ^ 0x5A) << "register " << r;
  }
}

TEST_F(CmosDefaults, WithoutPoolForTheCopyBufferedModeReadsTheFirmwaresImageAndRefusesWrites) {
  CMOS_MANAGER_PPI *manager = startJunk();
  EFI_HOB_HANDOFF_INFO_TABLE *phit = PeiCorePrivateFromServices(services())->HobList;
  // With the bottom of free memory raised to its top, the pool has no room for the copy. The
  // manager's own record was allocated before this.
  phit->EfiFreeMemoryBottom = phit->EfiFreeMemoryTop;
  EXPECT_EQ(manager->BufferedMode(manager, CMOS_BUFFERED_ENTER), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(manager->Status & CMOS_STS_BUFFERED, 0u) << "the chip is still kept out of token accesses";
  EXPECT_EQ(field(manager->DefaultsImage), gCmosDefaultsImage.Entries);
  bus().clearTrace();
  UINT8 value = 0;
  ASSERT_EQ(manager->Read(manager, 0x8448, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x0A);
  // Without a copy the pointer still leads to the firmware's own image, which must not change, so
  // reads work and writes are refused.
  EXPECT_EQ(manager->Write(manager, 0x8448, 0x11), EFI_WRITE_PROTECTED);
  EXPECT_EQ(gCmosDefaultsImage.Entries[kEntryOf0x89], 0x0A);
  EXPECT_TRUE(cmosTraffic().empty());
}

// A record whose lists leave 0x47 and 0x51 (tokens 0x8238 and 0x8288) to the
// checksum, which this build's lists never do.
class CmosChecksumUpdate : public CmosDefaults {
 protected:
  // The two registers to be summed hold 0x10 + 0x20 = 0x30, which is why the stored checksum is
  // right from the start once the list below is in place.
  void SetUp() override {
    start({.fill = [](std::array<uint8_t, 256> &bytes) {
      bytes[0x47] = 0x10;
      bytes[0x51] = 0x20;
      bytes[0x41] = 0x30;  // the stored checksum, 0x0030, is right
    }});
    manager_ = create();
    std::vector<UINT16> list = {0};
    for (UINT16 r : gCmosNoChecksumList.Entries) {
      // Dropping 0x47 and 0x51 from the build's list makes them the only registers that count
      // towards the checksum.
      if (r != 0 && r != 0x47 && r != 0x51) list.push_back(r);
    }
    manager_->NoChecksumList = table(list);
    manager_->NoChecksumCount = static_cast<UINT16>(list.size());
  }
  // Goes through the manager, so in buffered mode it gives the image's checksum and not the
  // chip's.
  UINT16 stored() {
    UINT16 value = 0;
    manager_->ReadChecksum(manager_, &value);
    return value;
  }
  CMOS_MANAGER_PPI *manager_ = nullptr;
};

TEST_F(CmosChecksumUpdate, AWriteAddsItsChangeToTheStoredChecksumLowByteFirst) {
  UINT16 sum = 0;
  manager_->ComputeChecksum(manager_, &sum);
  ASSERT_EQ(sum, 0x30);
  ASSERT_EQ(manager_->Status & CMOS_STS_BAD_CHECKSUM, 0u);
  bus().clearTrace();

  // The byte goes from 0x10 to 0x05, a change of -0x0B, and 0x30 - 0x0B = 0x25. The update is made
  // from the old byte and the stored sum, without reading the other summed registers.
  ASSERT_EQ(manager_->Write(manager_, 0x8238, 0x05), EFI_SUCCESS);
  EXPECT_EQ(cmosTraffic(), concat({
                               lowerRead(0x47, 0x10),                          // the old byte
                               lowerRead(0x40, 0x00), lowerRead(0x41, 0x30),   // the stored sum
                               lowerWrite(0x47, 0x05),                         // the new byte
                               lowerRead(0x41, 0x30), lowerWrite(0x41, 0x25),  // low byte first,
                               lowerRead(0x40, 0x00), lowerWrite(0x40, 0x00),  // without counting itself
                           }));
  EXPECT_EQ(stored(), 0x25);
  EXPECT_NE(manager_->Status & CMOS_STS_CHECKSUM_DELTA, 0u);
  EXPECT_EQ(manager_->Status & CMOS_STS_CHECKSUM_LOCK, 0u);
  // The full sum over the registers, 0x05 + 0x20, has to agree with the sum that was only
  // adjusted.
  manager_->ComputeChecksum(manager_, &sum);
  EXPECT_EQ(sum, 0x25);
  EXPECT_EQ(manager_->Status & CMOS_STS_BAD_CHECKSUM, 0u);

  // A byte smaller than before wraps the 16-bit sum the other way.
  ASSERT_EQ(manager_->Write(manager_, 0x8288, 0x00), EFI_SUCCESS);
  EXPECT_EQ(stored(), 0x05);
  ASSERT_EQ(manager_->Write(manager_, 0x8378, 0x01), EFI_SUCCESS);
  EXPECT_EQ(manager_->Status & CMOS_STS_CHECKSUM_DELTA, 0u) << "a no-checksum register clears the delta";
  EXPECT_EQ(stored(), 0x05);

  // Under the lock nothing is summed.
  manager_->SetStatus(manager_, CMOS_STS_CHECKSUM_LOCK);
  // The registers now sum to 0x40 while the stored value stays 0x05: whoever holds the lock has to
  // store a fresh checksum.
  ASSERT_EQ(manager_->Write(manager_, 0x8238, 0x40), EFI_SUCCESS);
  manager_->ClearStatus(manager_, CMOS_STS_CHECKSUM_LOCK);
  EXPECT_EQ(stored(), 0x05);
}

TEST_F(CmosChecksumUpdate, InBufferedModeTheImageAndItsChecksumChangeAndTheChipDoesNot) {
  ASSERT_EQ(manager_->BufferedMode(manager_, CMOS_BUFFERED_ENTER), EFI_SUCCESS);
  EXPECT_EQ(stored(), 0) << "the image sums to 0 and holds 0";
  bus().clearTrace();
  // Both entries start at their default, 0, so the image's checksum grows to 0x07 + 0x03 = 0x0A.
  ASSERT_EQ(manager_->Write(manager_, 0x8238, 0x07), EFI_SUCCESS);
  ASSERT_EQ(manager_->Write(manager_, 0x8288, 0x03), EFI_SUCCESS);
  EXPECT_EQ(stored(), 0x0A);
  UINT16 sum = 0;
  manager_->ComputeChecksum(manager_, &sum);
  EXPECT_EQ(sum, 0x0A);
  EXPECT_EQ(manager_->Status & CMOS_STS_BAD_CHECKSUM, 0u);
  // Only the diagnostic byte, which clearing the bad checksum reads and
  // writes back; the start found the chip's checksum bad.
  EXPECT_EQ(cmosTraffic(), concat({lowerRead(0x0E, 0x40), lowerWrite(0x0E, 0x40)}));
  // The chip still has the values from SetUp, its checksum included; the writes reached only the
  // copy.
  EXPECT_EQ(reg(0x47), 0x10);
  EXPECT_EQ(reg(0x41), 0x30);
}

}  // namespace
