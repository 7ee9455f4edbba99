// The capsule marker in the upper CMOS bank: the exact port traffic of
// ReadCapsuleMarker, and what the hook installs and returns for each state of
// the five bytes.
#include "dxeipl/capsule_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "ppi/capsule_update_pending.h"
#include "ppi/read_only_variable2.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

using board::IoAccess;
using board::IoDirection;

// Offset of the upper bank in the flat CMOS contents, so byte 0x70 of that bank is element
// kUpperBank + 0x70 of the array.
constexpr size_t kUpperBank = board::RtcCmos::kBankSize;
constexpr EFI_GUID kPendingPpi = PEI_CAPSULE_UPDATE_PENDING_PPI_GUID;

IoAccess writeOf(uint16_t port, uint32_t value) { return {port, 1, IoDirection::kWrite, value}; }
IoAccess readOf(uint16_t port, uint32_t value) { return {port, 1, IoDirection::kRead, value}; }

class CapsuleMarker : public test::PlatformFixture {
 protected:
  // Bytes 0x70-0x73 of the upper bank hold the value, 0x74 the marker.
  void setBytes(uint32_t value, uint8_t marker) {
    std::array<uint8_t, board::RtcCmos::kSize> cmos = board().cmos().contents();
    // Stores the value least significant byte first: 0x12345678 puts 0x78 at 0x70 and 0x12 at
    // 0x73.
    for (int i = 0; i < 4; i++) cmos[kUpperBank + 0x70 + i] = static_cast<uint8_t>(value >> (8 * i));
    cmos[kUpperBank + 0x74] = marker;
    board().cmos().loadContents(cmos);
    // Empties the trace, so a test that compares it sees only the accesses made after the bytes
    // were set up.
    bus().clearTrace();
  }
  std::array<uint8_t, 5> bytes() const {
    std::array<uint8_t, 5> out{};
    std::copy_n(board().cmos().contents().begin() + kUpperBank + 0x70, 5, out.begin());
    return out;
  }
  bool pendingSignalled() const {
    void *ppi = nullptr;
    return (*services())->LocatePpi(services(), &kPendingPpi, 0, nullptr, &ppi) == EFI_SUCCESS;
  }
};

TEST_F(CapsuleMarker, ReadsTheValueMostSignificantByteFirstThenSetsTheMarker) {
  setBytes(0x12345678, 0);
  EXPECT_EQ(ReadCapsuleMarker(), EFI_SUCCESS);
  // Port 0x72 takes the index and port 0x73 carries the data. The marker is read first; being 0,
  // it lets the value be read from 0x73 down to 0x70. The index then has to go back to 0x74 before
  // the 1 is written, since 0x70 was the last one selected.
  const std::vector<IoAccess> expected = {
      writeOf(0x72, 0x74), readOf(0x73, 0x00), writeOf(0x72, 0x73), readOf(0x73, 0x12),
      writeOf(0x72, 0x72), readOf(0x73, 0x34), writeOf(0x72, 0x71), readOf(0x73, 0x56),
      writeOf(0x72, 0x70), readOf(0x73, 0x78), writeOf(0x72, 0x74), writeOf(0x73, 0x01),
  };
  EXPECT_EQ(bus().trace(), expected);
  EXPECT_EQ(bytes(), (std::array<uint8_t, 5>{0x78, 0x56, 0x34, 0x12, 0x01})) << "the value stays";
}

TEST_F(CapsuleMarker, ASetMarkerClearsAllFiveBytesFromTheMarkerDown) {
  // The value is nonzero on purpose: with the marker set the result is still EFI_NOT_FOUND, and
  // the expected trace has no read of the value bytes.
  setBytes(0x00000001, 0x01);
  EXPECT_EQ(ReadCapsuleMarker(), EFI_NOT_FOUND);
  // The index 0x74 is written again before the first clearing write, although the marker read has
  // just selected it. The comparison covers the whole trace, so dropping that write would fail the
  // test.
  const std::vector<IoAccess> expected = {
      writeOf(0x72, 0x74), readOf(0x73, 0x01), writeOf(0x72, 0x74), writeOf(0x73, 0),
      writeOf(0x72, 0x73), writeOf(0x73, 0),   writeOf(0x72, 0x72), writeOf(0x73, 0),
      writeOf(0x72, 0x71), writeOf(0x73, 0),   writeOf(0x72, 0x70), writeOf(0x73, 0),
  };
  EXPECT_EQ(bus().trace(), expected);
  EXPECT_EQ(bytes(), (std::array<uint8_t, 5>{}));
}

// A read-only variable PPI that answers every read with one status.
struct FakeVariables {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI ppi{getVariable, nullptr};
  // The recorded state is static because getVariable is a plain callback with no use for its PPI
  // argument. It outlives a case, so a test must set the answer and clear the names before it runs
  // the hook.
  static inline EFI_STATUS answer = EFI_SUCCESS;
  static inline std::vector<std::u16string> names;
  static inline UINTN data_size = 0;
  static inline bool attributes_given = false;
  static EFI_STATUS EFIAPI getVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, CONST CHAR16 *name,
                                       CONST EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *) {
    std::u16string text;
    for (; *name != 0; name++) text.push_back(static_cast<char16_t>(*name));
    names.push_back(text);
    const EFI_GUID expected = CAPSULE_UPDATE_VARIABLE_GUID;
    EXPECT_EQ(std::memcmp(guid, &expected, sizeof(expected)), 0);
    // Records the buffer size the caller asked for. Neither the size nor the data buffer is
    // written, so the caller learns nothing but the status.
    data_size = *size;
    attributes_given = attributes != nullptr;
    return answer;
  }
};

struct HookCase {
  const char *name;
  uint32_t value;
  uint8_t marker;
  bool variables;     // the read-only variable PPI is installed
  EFI_STATUS answer;  // of its GetVariable
  EFI_STATUS result;  // of the hook
  bool signalled;
  // Bytes 0x70 to 0x74 in that order: the first four are the value, least significant byte first,
  // and the last is the marker.
  std::array<uint8_t, 5> after;
};

// clang-format off
const HookCase kHookCases[] = {
    {"Pending",           1, 0, true,  EFI_SUCCESS,      EFI_SUCCESS,   true,  {1, 0, 0, 0, 1}},
    {"SeenBefore",        1, 1, true,  EFI_SUCCESS,      EFI_NOT_FOUND, false, {0, 0, 0, 0, 0}},
    {"ZeroValue",         0, 0, true,  EFI_SUCCESS,      EFI_NOT_FOUND, false, {0, 0, 0, 0, 1}},
    {"HighByteOnly",      0x01000000, 0, false, EFI_SUCCESS, EFI_SUCCESS, true, {0, 0, 0, 1, 1}},
    {"VariableReadFails", 0, 0, true,  EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, false, {0, 0, 0, 0, 1}},
    {"NoVariablePpi",     0, 0, false, EFI_SUCCESS,      EFI_NOT_FOUND, false, {0, 0, 0, 0, 1}},
};
// clang-format on

class CapsuleHook : public CapsuleMarker, public testing::WithParamInterface<HookCase> {};

// ZeroValue shows that a zero value counts as no pending update, yet the marker still becomes 1.
// In that case the hook returns EFI_NOT_FOUND even though the variable read succeeds, while
// VariableReadFails passes the read's own error on.
TEST_P(CapsuleHook, SignalsAPendingUpdateOnceOrReadsTheVariable) {
  const HookCase &c = GetParam();
  FakeVariables variables;
  FakeVariables::answer = c.answer;
  FakeVariables::names.clear();
  const EFI_GUID variable_ppi = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
  if (c.variables) installPpi(variable_ppi, &variables.ppi);
  setBytes(c.value, c.marker);

  EXPECT_EQ(CapsuleUpdateHook(nullptr, services()), c.result);
  EXPECT_EQ(pendingSignalled(), c.signalled);
  EXPECT_EQ(bytes(), c.after);
  // SeenBefore takes the else branch: a marker that was already set gives no signal, and the hook
  // goes on to read the variable just as for a zero value.
  if (c.signalled || !c.variables) {
    EXPECT_TRUE(FakeVariables::names.empty());
  } else {
    // One element, so the variable is read exactly once.
    EXPECT_EQ(FakeVariables::names, std::vector<std::u16string>{u"QelCapUp"});
    EXPECT_EQ(FakeVariables::data_size, 8u);
    EXPECT_FALSE(FakeVariables::attributes_given);
  }
}

INSTANTIATE_TEST_SUITE_P(States, CapsuleHook, testing::ValuesIn(kHookCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
