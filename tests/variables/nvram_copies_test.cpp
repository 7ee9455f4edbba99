// The state of a store copy and the choice between the main and the backup copy.
#include <gtest/gtest.h>

#include "image/ffs_file.h"
#include "image/nvram/nvram_copy.h"
#include "tests/variables/store_fixture.h"
#include "variables/nvram_store.h"

namespace {

using image::Bytes;

// Builds a copy holding the single variable "V", with the state given by its logical value. The
// stored byte is the complement, so state 0 comes out as an erased 0xFF.
Bytes copyWithState(uint8_t state) {
  image::NvarLog log;
  log.add({.name = u"V", .guid = nvtest::kVendorA, .data = {1}});
  return image::buildNvramCopy(log, {.state = state});
}

TEST(NvramCopies, StateIsReadComplementedAndBadHeadersReadAsInvalid) {
  struct Case {
    const char *title;
    Bytes copy;
    UINT8 expected;
  };
  Bytes short_length = copyWithState(image::kStateDataValid);
  short_length[offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) + 2] = 0x01;  // 0x10000
  // Only bit 32 of the 64-bit length is set here. The low half still holds the right size, so a
  // check that narrowed the length to 32 bits would accept this copy.
  Bytes upper_length = copyWithState(image::kStateDataValid);
  upper_length[offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) + 4] = 1;
  // HeaderLength is 16 bits, low byte first: 0xF0 then 0xFF gives 0xFFF0, so the file header would
  // be looked for 65520 bytes into the copy.
  Bytes header_past_end = copyWithState(image::kStateDataValid);
  header_past_end[offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength)] = 0xF0;
  header_past_end[offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) + 1] = 0xFF;
  Case cases[] = {
      {"data valid", copyWithState(image::kStateDataValid), image::kStateDataValid},
      {"marked for update", copyWithState(image::kStateMarkedForUpdate), image::kStateMarkedForUpdate},
      {"erased state byte", copyWithState(0), EFI_FILE_HEADER_INVALID},
      {"wrong length", short_length, EFI_FILE_HEADER_INVALID},
      {"length above 4 GiB", upper_length, EFI_FILE_HEADER_INVALID},
      {"file header past the end", header_past_end, EFI_FILE_HEADER_INVALID},
      {"all erased", Bytes(image::kNvramCopySize, 0xFF), EFI_FILE_HEADER_INVALID},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    nvtest::GuardedBytes memory(c.copy);
    EXPECT_EQ(GetStoreState(memory.data(), image::kNvramCopySize), c.expected);
  }
  // Eight bytes end before FvLength at offset 32, so the size has to be checked before that field
  // is read.
  nvtest::GuardedBytes tiny(Bytes(8, 0));
  EXPECT_EQ(GetStoreState(tiny.data(), 8), EFI_FILE_HEADER_INVALID);
}

TEST(NvramCopies, SelectionForEachStatePair) {
  using namespace image;
  constexpr uint8_t kErased = 0;
  struct Case {
    uint8_t main;
    uint8_t backup;
    bool use_main;
    // Tells of a fallback, not of the backup's own health: it is false even where both copies are
    // valid, because the main copy wins there. With both flags false, neither copy can be used.
    bool backup_usable;
  };
  // The rows follow one rule: a valid main copy wins outright, a marked one gives way only to a
  // backup that is itself valid or marked, and a main copy in another state is not chosen.
  const Case cases[] = {
      {kStateDataValid, kStateDataValid, true, false},
      {kStateDataValid, kStateMarkedForUpdate, true, false},
      {kStateDataValid, kErased, true, false},
      {kStateMarkedForUpdate, kStateDataValid, false, true},
      {kStateMarkedForUpdate, kStateMarkedForUpdate, false, true},
      {kStateMarkedForUpdate, kErased, true, false},
      {kStateMarkedForUpdate, kStateHeaderValid, true, false},
      // A deleted or invalid backup cannot stand in, so the main copy stays.
      {kStateMarkedForUpdate, kStateDeleted, true, false},
      {kStateMarkedForUpdate, kStateDataValid | EFI_FILE_HEADER_INVALID, true, false},
      {kErased, kStateDataValid, false, true},
      {kErased, kStateMarkedForUpdate, false, true},
      {kErased, kErased, false, false},
      {kStateDeleted, kStateDataValid, false, true},
      {kStateDeleted, kStateDeleted, false, false},
      {kStateHeaderValid, kStateDataValid, false, true},
      {static_cast<uint8_t>(kStateDataValid | 0x40), kStateDataValid, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "main " << int(c.main) << ", backup " << int(c.backup));
    nvtest::GuardedBytes main(copyWithState(c.main));
    nvtest::GuardedBytes backup(copyWithState(c.backup));
    // 0xAA is neither TRUE nor FALSE, so a call that left the flag unwritten fails the comparison
    // in every row.
    BOOLEAN usable = 0xAA;
    EXPECT_EQ(SelectStoreCopy(main.data(), kNvramCopySize, backup.data(), &usable), c.use_main);
    EXPECT_EQ(usable, c.backup_usable);
  }
  // Without a backup copy the main copy is used whatever its state.
  nvtest::GuardedBytes erased(copyWithState(kErased));
  // Starts as TRUE so that the FALSE expected below must have been written by the call.
  BOOLEAN usable = TRUE;
  EXPECT_TRUE(SelectStoreCopy(erased.data(), kNvramCopySize, nullptr, &usable));
  EXPECT_FALSE(usable);
}

}  // namespace
