// The memory type information HOB from the real variable PPI over an NVRAM
// copy in flash, or from the built-in table.
#include "dxeipl/memory_type_hob.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "board/board.h"
#include "image/flash.h"
#include "image/nvram/nvram_copy.h"
#include "memory_type_information.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"
#include "tests/support/core_harness.h"
#include "tools/peisim/model/hob_decoder.h"
#include "variables/read_only_variable.h"

namespace {

using image::Bytes;

// Serves both as the GUID of the two variables and as the name of the HOB.
constexpr EFI_GUID kMemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;

// The built-in table, byte for byte.
const Bytes kDefaultTable = {
    5, 0, 0, 0, 0x30, 0, 0, 0, 6, 0, 0, 0, 0x20, 0, 0, 0, 10, 0, 0, 0, 0x60, 0,    0, 0, 9,  0, 0, 0, 0x10, 0, 0, 0,
    0, 0, 0, 0, 0x30, 0, 0, 0, 3, 0, 0, 0, 0x00, 6, 0, 0, 4,  0, 0, 0, 0x00, 0x15, 0, 0, 14, 0, 0, 0, 0,    0, 0, 0,
};

// Every byte differs from its neighbours, so shifted data shows up. A shorter table is a prefix of
// a longer one, though: table(16) and table(24) are told apart by their size alone.
Bytes table(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(0x40 + i);
  return bytes;
}

// An empty optional leaves that variable out of the store altogether.
struct Stored {
  std::optional<Bytes> current;   // "MemoryTypeInformation"
  std::optional<Bytes> previous;  // "PreviousMemoryTypeInformation"
};

class MemoryTypeHob : public testing::Test {
 protected:
  // A core whose variable PPI reads an NVRAM copy holding the variables.
  void withVariables(const Stored &stored) {
    // The order matters: the flash must hold the NVRAM copy before NvramPeiInit runs, and that
    // call needs the new core's services. Since emplace discards the previous core, each call also
    // starts with a HOB list free of earlier results.
    image::NvarLog log;
    if (stored.current)
      log.add({.name = u"MemoryTypeInformation", .guid = kMemoryTypeInformationGuid, .data = *stored.current});
    if (stored.previous) {
      log.add({.name = u"PreviousMemoryTypeInformation", .guid = kMemoryTypeInformationGuid, .data = *stored.previous});
    }
    image::FlashImage flash;
    flash.place(image::kNvramMainAddress, image::buildNvramCopy(log));
    board::Board::instance().loadFlash(flash.bytes());
    harness_.emplace();
    ASSERT_EQ(NvramPeiInit(nullptr, services()), EFI_SUCCESS);
  }

  const EFI_PEI_SERVICES **services() const { return harness_->services(); }

  // The data of every memory type information HOB, and how many were marked unused.
  std::vector<Bytes> hobs(size_t *unused = nullptr) const {
    // The data is copied out, so the result stays valid when a later case replaces the core.
    std::vector<Bytes> found;
    size_t hidden = 0;
    peisim::walkHobList(test::addressOf(harness_->phit()), [&](const EFI_HOB_GENERIC_HEADER &hob) {
      auto *guid_hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(&hob);
      // The length is checked first because a shorter HOB has no room for a name, and comparing
      // one would read into the HOB that follows.
      if (hob.HobLength < sizeof(EFI_HOB_GUID_TYPE) || !CompareGuid(&guid_hob->Name, &kMemoryTypeInformationGuid)) {
        return;
      }
      // A HOB marked unused keeps its name and length, which is how it can still be recognised
      // here. It is counted, but its data is not returned.
      if (hob.HobType == EFI_HOB_TYPE_UNUSED) hidden++;
      if (hob.HobType != EFI_HOB_TYPE_GUID_EXTENSION) return;
      const uint8_t *data = reinterpret_cast<const uint8_t *>(guid_hob + 1);
      found.emplace_back(data, data + (hob.HobLength - sizeof(EFI_HOB_GUID_TYPE)));
    });
    if (unused != nullptr) *unused = hidden;
    return found;
  }

  // Empty until a test calls emplace or withVariables; services() and hobs() must not be used
  // before that.
  std::optional<test::CoreHarness> harness_;
};

// HOB data keeps the 8-byte rounding of HOB lengths: compare the bytes read.
Bytes trimmed(const Bytes &hob, size_t size) { return Bytes(hob.begin(), hob.begin() + std::min(size, hob.size())); }

// NvramPeiInit is not run, so the core has no variable PPI from it. The table's 64 bytes are a
// multiple of 8 and can be compared without trimming.
TEST_F(MemoryTypeHob, WithoutAVariableStoreTheHobHoldsExactlyTheDefaultTable) {
  harness_.emplace();
  BuildMemoryTypeInformationHob(services(), BOOT_WITH_FULL_CONFIGURATION);
  std::vector<Bytes> found = hobs();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], kDefaultTable);
}

TEST_F(MemoryTypeHob, TheVariableForTheBootModeIsUsedAsReadOrElseTheDefaultTable) {
  struct Case {
    const char *title;
    Stored stored;
    EFI_BOOT_MODE boot_mode;
    Bytes expected;
  };
  // For 13 bytes the HOB carries 16, and the comparison covers the first 13. At 121 bytes the read
  // fails and the whole built-in table is used, not a shortened variable. The S4 case with both
  // variables stored expects 16 bytes, so reading the wrong one shows in the size.
  const Case cases[] = {
      {"a normal boot reads MemoryTypeInformation", {table(24), table(16)}, BOOT_WITH_FULL_CONFIGURATION, table(24)},
      {"sizes need not be whole entries", {table(13), std::nullopt}, BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, table(13)},
      {"120 bytes fill the buffer", {table(120), std::nullopt}, BOOT_WITH_FULL_CONFIGURATION, table(120)},
      {"121 bytes do not fit", {table(121), std::nullopt}, BOOT_WITH_FULL_CONFIGURATION, kDefaultTable},
      {"S4 resume reads PreviousMemoryTypeInformation", {table(24), table(16)}, BOOT_ON_S4_RESUME, table(16)},
      {"S4 resume does not fall back on the other", {table(24), std::nullopt}, BOOT_ON_S4_RESUME, kDefaultTable},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    withVariables(c.stored);
    BuildMemoryTypeInformationHob(services(), c.boot_mode);
    std::vector<Bytes> found = hobs();
    // Exactly one HOB is expected in every case, including those where the variable cannot be
    // read.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size(), (c.expected.size() + 7) / 8 * 8) << "the HOB's data is the size read";
    EXPECT_EQ(trimmed(found[0], c.expected.size()), c.expected);
  }
}

TEST_F(MemoryTypeHob, AnEarlierHobIsMarkedUnusedAndOneNewHobFollows) {
  withVariables({table(24), std::nullopt});
  // Has to come after withVariables, which would otherwise discard it with the old core. Its 8
  // bytes of data differ in size from the 24 expected, so the old HOB cannot be mistaken for the
  // new one.
  void *earlier = BuildGuidHob(services(), &kMemoryTypeInformationGuid, 8);
  ASSERT_NE(earlier, nullptr);
  BuildMemoryTypeInformationHob(services(), BOOT_WITH_FULL_CONFIGURATION);
  size_t unused = 0;
  std::vector<Bytes> found = hobs(&unused);
  EXPECT_EQ(unused, 1u);
  // hobs() leaves unused HOBs out, so the single one found is the new one.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], table(24));
}

}  // namespace
