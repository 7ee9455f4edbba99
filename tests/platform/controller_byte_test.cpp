#include "platform/controller_byte.h"

#include <gtest/gtest.h>

#include "platform/lpc_decode.h"
#include "ppi/data_store.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

using board::KeyboardController;

// A data store that records SetData calls.
struct RecordingStore {
  // Just the first entry is filled in; the other is null, so code run against this store must call
  // nothing but SetData.
  PEI_DATA_STORE_PPI ppi{setData, nullptr};
  struct Call {
    uint32_t key;
    EFI_GUID ns;
    UINTN size;
    uint8_t byte;
  };
  // Static because setData is a plain function pointer with no object behind it. The calls
  // therefore outlive a test until SetUp clears them.
  static inline std::vector<Call> calls;
  static inline EFI_STATUS result = EFI_SUCCESS;
  static EFI_STATUS EFIAPI setData(CONST EFI_PEI_SERVICES **, UINT32 key, CONST EFI_GUID *ns, UINTN size, VOID *data) {
    // Keeps the first byte whatever the size, so data must point to at least one readable byte;
    // the size is recorded for the test to check.
    calls.push_back({key, *ns, size, *static_cast<uint8_t *>(data)});
    return result;
  }
};

class ControllerByte : public test::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    RecordingStore::calls.clear();
    RecordingStore::result = EFI_SUCCESS;
    EXPECT_EQ(LpcSetFixedDecode(0x60, 0, 2), EFI_SUCCESS);  // the controller answers once decoded
    bus().clearTrace();
  }
  EFI_STATUS capture() { return CaptureControllerByte((EFI_PEI_SERVICES **)services(), nullptr, nullptr); }
  KeyboardController &kbc() { return board().keyboard(); }
  std::vector<board::IoAccess> cmosWrites() { return accessesTo(0x70, 0x71); }
  RecordingStore store_;
};

// Expected reads are one first look plus the wait that runs out. The third row adds the 5
// self-test reads, giving 1 + 5 + KBC_WAIT_READS. The stuck row's 0x1C has bit 7 clear, so one
// read settles it with success.
TEST_F(ControllerByte, AbsentOrStuckControllersEndWithinTheBoundAndWriteNothing) {
  struct Case {
    const char *name;
    KeyboardController::Mode mode;
    uint8_t stuck_status;
    uint64_t startup_reads;
    EFI_STATUS status;
    uint64_t reads;
  };
  const Case cases[] = {
      {"absent: reads 0xFF forever", KeyboardController::Mode::kAbsent, 0, 0, EFI_TIMEOUT, 1 + KBC_WAIT_READS},
      {"stuck without its bits", KeyboardController::Mode::kStuck, 0x1C, 0, EFI_SUCCESS, 1},
      {"self test ends, status bits never set", KeyboardController::Mode::kPresent, 0, 5, EFI_TIMEOUT,
       1 + 5 + KBC_WAIT_READS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Run again for each row, since the counts and lists below are compared as if the row were the
    // first. The store is installed afterwards, so an empty call list cannot be explained by a
    // missing store.
    SetUp();
    installPpi(EFI_GUID(PEI_DATA_STORE_PPI_GUID), &store_.ppi);
    kbc().setMode(c.mode, c.stuck_status);
    kbc().setStartupReads(c.startup_reads);
    EXPECT_EQ(capture(), c.status);
    EXPECT_EQ(kbc().statusReads(), c.reads);
    // A ceiling common to all rows: three full waits and two single reads.
    EXPECT_LE(kbc().statusReads(), 1 + 3 * KBC_WAIT_READS + 1);
    EXPECT_EQ(kbc().dataReads(), 0u);
    EXPECT_TRUE(cmosWrites().empty());
    EXPECT_TRUE(RecordingStore::calls.empty());
  }
}

TEST_F(ControllerByte, AvailableByteGoesToTheStoreAndToCmos) {
  installPpi(EFI_GUID(PEI_DATA_STORE_PPI_GUID), &store_.ppi);
  kbc().setStartupReads(3);  // the waits see it leave its self test
  kbc().loadOutput(0xA5, KeyboardController::kParityError);
  RecordingStore::result = EFI_DEVICE_ERROR;
  EXPECT_EQ(capture(), EFI_DEVICE_ERROR) << "the store's status is returned";
  ASSERT_EQ(RecordingStore::calls.size(), 1u);
  EXPECT_EQ(RecordingStore::calls[0].key, 0x40u);
  EXPECT_EQ(RecordingStore::calls[0].size, 1u);
  EXPECT_EQ(RecordingStore::calls[0].byte, 0xA5);
  EFI_GUID ns = PLATFORM_DATA_NAMESPACE_GUID;
  EXPECT_EQ(std::memcmp(&RecordingStore::calls[0].ns, &ns, sizeof(ns)), 0);
  // Register 0x7F with NMI kept off, as every CMOS access selects it.
  EXPECT_EQ(cmosWrites(), (std::vector<board::IoAccess>{{0x70, 1, board::IoDirection::kWrite, 0xFF},
                                                        {0x71, 1, board::IoDirection::kWrite, 0xA5}}));
}

// A missing store does not stop the CMOS write; the failed lookup just becomes the returned
// status.
TEST_F(ControllerByte, WithoutTheStoreCmosIsWrittenAndTheLocateStatusReturned) {
  kbc().loadOutput(0x3C, KeyboardController::kParityError);
  EXPECT_EQ(capture(), EFI_NOT_FOUND);
  EXPECT_EQ(cmosWrites().size(), 2u);
  EXPECT_EQ(cmosWrites()[1].value, 0x3Cu);
}

// A byte is waiting but its status lacks the parity error bit. The data port must not even be
// read, because reading it would take the byte away from its real consumer.
TEST_F(ControllerByte, OutputWithoutBit7IsLeftAlone) {
  kbc().loadOutput(0x3C);
  EXPECT_EQ(capture(), EFI_SUCCESS);
  EXPECT_EQ(kbc().dataReads(), 0u);
  EXPECT_TRUE(cmosWrites().empty());
}

TEST_F(ControllerByte, DecodeInitCapturesOnceTheStoreIsInstalled) {
  kbc().loadOutput(0x77, KeyboardController::kParityError);
  // Succeeds although nothing is captured yet. Installing the store below then runs the capture
  // before installPpi returns, as the very next check already sees the call.
  EXPECT_EQ(LpcKbcDecodeInit(nullptr, services()), EFI_SUCCESS);
  EXPECT_TRUE(RecordingStore::calls.empty()) << "no store yet: a notification waits for it";
  installPpi(EFI_GUID(PEI_DATA_STORE_PPI_GUID), &store_.ppi);
  ASSERT_EQ(RecordingStore::calls.size(), 1u);
  EXPECT_EQ(RecordingStore::calls[0].byte, 0x77);
}

// With the store present, the capture's own status becomes the result of the initialization, and
// the byte is delivered once.
TEST_F(ControllerByte, DecodeInitWithTheStoreCapturesAtOnce) {
  installPpi(EFI_GUID(PEI_DATA_STORE_PPI_GUID), &store_.ppi);
  kbc().loadOutput(0x12, KeyboardController::kParityError);
  RecordingStore::result = EFI_ACCESS_DENIED;
  EXPECT_EQ(LpcKbcDecodeInit(nullptr, services()), EFI_ACCESS_DENIED);
  EXPECT_EQ(RecordingStore::calls.size(), 1u);
}

}  // namespace
