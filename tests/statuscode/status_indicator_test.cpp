/*
 * Checks how a status code turns into an indicator, which goes out either through an index/data
 * mailbox at kBase or as a single byte to the output PPI, depending on the mode PPI. The tests
 * install the PPIs they need, send a fixed progress or error code, and look at the bus trace, the
 * mailbox or the recorded bytes. In mailbox mode a progress code must also pass a stored setting
 * and an enable byte. The PPI doubles answer from static or global state, which has to be set
 * before the code is sent.
 */
#include "statuscode/status_indicator.h"

#include <gtest/gtest.h>

#include "ppi/data_store.h"
#include "ppi/status_indicator.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

using board::IoAccess;
using board::IoDirection;

constexpr uint16_t kBase = 0x0A10;
constexpr uint16_t kBaseValue = kBase;
// The port PPI carries a pointer to the base port, not the number itself, so the number must live
// as long as the PPI is installed.
constexpr PEI_INDICATOR_PORT_PPI kPort{&kBaseValue};
constexpr PEI_INDICATOR_MODE_PPI kModeMailbox{2};

// A data store that answers key 0x9042 with a chosen byte or status.
struct SettingStore {
  PEI_DATA_STORE_PPI ppi{nullptr, getData};
  // Static because the callback receives no object to read from. The values therefore outlast a
  // SettingStore, and every case sets both.
  static inline EFI_STATUS status = EFI_SUCCESS;
  static inline uint8_t setting = 0;
  static EFI_STATUS EFIAPI getData(CONST EFI_PEI_SERVICES **, UINT32 key, CONST EFI_GUID *, UINTN *size, VOID *data) {
    // A request with another key or size looks like an unreadable setting, which counts as 1. The
    // case with setting 0 and enable bit 0 clear would then send its indicator and fail.
    if (key != PROGRESS_INDICATOR_SETTING_KEY || *size != 1) return EFI_NOT_FOUND;
    if (status == EFI_SUCCESS) *static_cast<uint8_t *>(data) = setting;
    return status;
  }
};

struct EnablePpi {
  PEI_PROGRESS_INDICATOR_ENABLE_PPI ppi{read};
  static inline EFI_STATUS status = EFI_SUCCESS;
  static inline uint8_t byte = 0;
  static EFI_STATUS EFIAPI read(CONST EFI_PEI_SERVICES **, VOID *buffer, UINTN length, UINTN) {
    if (length != 1) return EFI_INVALID_PARAMETER;
    *static_cast<uint8_t *>(buffer) = byte;
    // The byte has been stored even when this status is an error. The failing case stores 0x00,
    // whose clear bit 0 would suppress the indicator if the byte were used without checking the
    // status.
    return status;
  }
};

class StatusIndicator : public test::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    mailbox_ = &board().attachIndicatorMailbox(kBase);
  }
  void sendProgress() {
    EXPECT_EQ(SendStatusIndicator(services(), EFI_PROGRESS_CODE, 0x00011000, 0, nullptr, nullptr), EFI_SUCCESS);
  }
  void sendError() {
    EXPECT_EQ(SendStatusIndicator(services(), EFI_ERROR_CODE, 0x00051004, 0, nullptr, nullptr), EFI_SUCCESS);
  }
  board::IndicatorMailbox *mailbox_ = nullptr;
};

TEST_F(StatusIndicator, MailboxGetsIndexDataCommandAndIsPolled) {
  installPpi(EFI_GUID(PEI_INDICATOR_MODE_PPI_GUID), &kModeMailbox);
  installPpi(EFI_GUID(PEI_INDICATOR_PORT_PPI_GUID), &kPort);
  sendError();  // row 44: indicator 23
  // Index 0x12 takes the indicator before index 0x00 takes the command 0x7B. Index 0x00 is then
  // selected once more for polling, and the first read of 0 ends the wait.
  EXPECT_EQ(accessesTo(kBase, kBase + 1), (std::vector<IoAccess>{{kBase, 1, IoDirection::kWrite, 0x12},
                                                                 {kBase + 1, 1, IoDirection::kWrite, 23},
                                                                 {kBase, 1, IoDirection::kWrite, 0x00},
                                                                 {kBase + 1, 1, IoDirection::kWrite, 0x7B},
                                                                 {kBase, 1, IoDirection::kWrite, 0x00},
                                                                 {kBase + 1, 1, IoDirection::kRead, 0x00}}));
}

TEST_F(StatusIndicator, BusyMailboxIsPolledAtMost65535Times) {
  installPpi(EFI_GUID(PEI_INDICATOR_MODE_PPI_GUID), &kModeMailbox);
  installPpi(EFI_GUID(PEI_INDICATOR_PORT_PPI_GUID), &kPort);
  mailbox_->holdBusy();
  sendError();
  // The poll gives up after 65535 reads, and sendError still expects success: a mailbox that stays
  // busy is not reported to the caller.
  EXPECT_EQ(mailbox_->statusReads(), 65535u);
}

TEST_F(StatusIndicator, MissingPortPpiTouchesNoPort) {
  installPpi(EFI_GUID(PEI_INDICATOR_MODE_PPI_GUID), &kModeMailbox);
  sendError();
  EXPECT_TRUE(bus().trace().empty());
}

TEST_F(StatusIndicator, ProgressIndicatorsInMailboxModeFollowTheSetting) {
  struct Case {
    const char *name;
    bool store;
    EFI_STATUS store_status;
    uint8_t setting;
    bool enable_ppi;
    EFI_STATUS enable_status;
    uint8_t enable_byte;
    bool sent;
  };
  // A nonzero or unreadable setting sends regardless of the enable byte. With setting 0, only a
  // successful read with bit 0 clear suppresses the indicator; 0xFE has all the other bits set to
  // show that they don't count.
  const Case cases[] = {
      {"no store: setting counts as 1", false, 0, 0, false, 0, 0, true},
      {"setting nonzero", true, EFI_SUCCESS, 5, true, EFI_SUCCESS, 0, true},
      {"unreadable setting counts as 1", true, EFI_NOT_FOUND, 0, true, EFI_SUCCESS, 0, true},
      {"setting 0, no enable PPI", true, EFI_SUCCESS, 0, false, 0, 0, true},
      {"setting 0, enable bit 0 clear", true, EFI_SUCCESS, 0, true, EFI_SUCCESS, 0xFE, false},
      {"setting 0, enable bit 0 set", true, EFI_SUCCESS, 0, true, EFI_SUCCESS, 0x01, true},
      {"setting 0, enable PPI fails", true, EFI_SUCCESS, 0, true, EFI_DEVICE_ERROR, 0x00, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the base set-up again so that a case does not find the PPIs of the one before: "setting
    // 0, no enable PPI" follows cases that installed one. The mailbox has to be attached again as
    // well.
    PlatformFixture::SetUp();
    mailbox_ = &board().attachIndicatorMailbox(kBase);
    installPpi(EFI_GUID(PEI_INDICATOR_MODE_PPI_GUID), &kModeMailbox);
    installPpi(EFI_GUID(PEI_INDICATOR_PORT_PPI_GUID), &kPort);
    SettingStore store;
    SettingStore::status = c.store_status;
    SettingStore::setting = c.setting;
    EnablePpi enable;
    EnablePpi::status = c.enable_status;
    EnablePpi::byte = c.enable_byte;
    if (c.store) installPpi(EFI_GUID(PEI_DATA_STORE_PPI_GUID), &store.ppi);
    if (c.enable_ppi) installPpi(EFI_GUID(PEI_PROGRESS_INDICATOR_ENABLE_PPI_GUID), &enable.ppi);
    sendProgress();  // row 23: indicator 17
    if (c.sent) {
      // Progress indicators go out with command 0x7E, where errors use 0x7B.
      EXPECT_EQ(mailbox_->taken(), (std::vector<board::IndicatorMailbox::Indication>{{0x7E, 17}}));
    } else {
      EXPECT_TRUE(mailbox_->taken().empty());
    }
  }
}

// The output callback gets nothing but the byte, so the record has to be global; the test clears
// it before use.
std::vector<uint8_t> gOutputBytes;
EFI_STATUS EFIAPI recordOutput(UINT8 byte) {
  gOutputBytes.push_back(byte);
  return EFI_SUCCESS;
}

TEST_F(StatusIndicator, WithoutModePpiTheOutputPpiGetsModeZeroBytes) {
  auto &bytes = gOutputBytes;
  bytes.clear();
  static constexpr PEI_INDICATOR_OUTPUT_PPI kOutput{recordOutput};
  installPpi(EFI_GUID(PEI_INDICATOR_OUTPUT_PPI_GUID), &kOutput);
  sendProgress();
  sendError();
  // The same two codes that give indicators 17 and 23 in mailbox mode give 0x04 and 0x05 here.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x04, 0x05}));
  EXPECT_TRUE(mailbox_->taken().empty());
}

}  // namespace
