/*
 * Reports status codes through the PEI service and checks what reaches each output: POST latch,
 * serial port, checkpoint display and indicator. The fixture runs the init hook first, which
 * installs the status code PPI that the service reports through, and then clears what the hook
 * itself left in the trace and event log. Which optional outputs respond depends on the PPIs a
 * test installs before it reports: the mode PPI chooses between identifiers and the mailbox, and
 * the output PPI receives indicator bytes.
 */
#include "statuscode/status_code_router.h"

#include <gtest/gtest.h>

#include "ppi/stall.h"
#include "ppi/status_indicator.h"
#include "statuscode/status_code_text.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

using board::EventKind;

// A platform indicator routine that records what it gets.
struct RecordingOutput {
  PEI_INDICATOR_OUTPUT_PPI ppi{output};
  // Static because the PPI routine gets only the indicator byte and no pointer to its object; it
  // therefore outlives a test and SetUp has to clear it.
  static inline std::vector<uint8_t> bytes;
  static EFI_STATUS EFIAPI output(UINT8 indicator) {
    bytes.push_back(indicator);
    return EFI_SUCCESS;
  }
};

class StatusCodeRouter : public test::PlatformFixture {
 protected:
  void SetUp() override {
    // The base set-up must come first, since it creates the core record that services() reads.
    PlatformFixture::SetUp();
    RecordingOutput::bytes.clear();
    ASSERT_EQ(StatusCodeInitHook(nullptr, services()), EFI_SUCCESS);
    // The hook programs the UART, and those port writes would otherwise count as output of the
    // first report.
    bus().clearTrace();
    board().events().clear();
  }

  EFI_STATUS report(uint32_t type, uint32_t value, const EFI_STATUS_CODE_DATA *data = nullptr) {
    // Through the PEI service, as a PEIM reports.
    return (*services())->ReportStatusCode(services(), type, value, 0, nullptr, data);
  }
  // Identifiers show only once a mode PPI with mode 0 is installed.
  void showIdentifiers() { installPpi(EFI_GUID(PEI_INDICATOR_MODE_PPI_GUID), &kModeZero); }
  std::vector<uint8_t> postCodes() const { return board().postCodes().codes(); }
  const std::string &serial() const { return board().uart().transmitted(); }
  std::vector<std::string> identifiers() const { return board().checkpointDisplay().identifiers(); }

  static constexpr PEI_INDICATOR_MODE_PPI kModeZero{0};
  static constexpr PEI_INDICATOR_MODE_PPI kModeMailbox{1};
  RecordingOutput output_;
};

TEST_F(StatusCodeRouter, InitHookReadiesTheUartAndInstallsThePpi) {
  EXPECT_EQ(board().uart().divisor(), 1);
  EXPECT_EQ(board().uart().lineControl(), 0x07);
  void *ppi = nullptr;
  EXPECT_EQ((*services())->LocatePpi(services(), &gStatusCodePpiDescriptor.Guid[0], 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &gStatusCodePpi);
}

TEST_F(StatusCodeRouter, ProgressCodeWithoutDataGivesItsPostCodeAndNoText) {
  EXPECT_EQ(report(EFI_PROGRESS_CODE, 0x03021000), EFI_SUCCESS);
  EXPECT_EQ(postCodes(), std::vector<uint8_t>{0x10});
  EXPECT_TRUE(accessesTo(0x3F8, 0x3FF).empty()) << "nothing goes to the UART";
}

// The value 0x00051004 splits into class 0x00, subclass 0x05 and operation 0x1004; the severity is
// the top byte of the type. The text ends in a line feed, which the UART routine expands to CR LF.
TEST_F(StatusCodeRouter, ErrorCodeWithoutDataSendsTheErrorLine) {
  EXPECT_EQ(report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x00051004), EFI_SUCCESS);
  EXPECT_EQ(serial(), "ERROR: Type:2; Severity:80; Class:0; Subclass:5; Operation: 1004\r\n");
  EXPECT_EQ(postCodes(), std::vector<uint8_t>{0x51});
}

TEST_F(StatusCodeRouter, DebugMessageIsPrintedWithoutPostCode) {
  uint8_t record[160] = {};
  EFI_GUID debug = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
  // In this record the type GUID is at offset 4, the arguments start at 24 and the format string
  // at 120. The 17 bytes copied there include the closing NUL.
  std::memcpy(record + 4, &debug, sizeof(debug));
  uint32_t argument = 3;
  std::memcpy(record + 24, &argument, 4);
  std::memcpy(record + 120, "Loaded %d PEIMs\n", 17);
  // The debug code carries a value that has a progress POST code: type 3 shows none.
  EXPECT_EQ(report(EFI_DEBUG_CODE, 0x03021000, place<EFI_STATUS_CODE_DATA>(record, sizeof(record))), EFI_SUCCESS);
  EXPECT_EQ(serial(), "Loaded 3 PEIMs\r\n");
  EXPECT_TRUE(postCodes().empty());
}

TEST_F(StatusCodeRouter, FirstMatchingMapRowNamesTheIdentifier) {
  showIdentifiers();
  report(EFI_PROGRESS_CODE, 0x03031001);  // rows 3 ("PEI5") and 6 ("PEIb")
  EXPECT_EQ(identifiers(), std::vector<std::string>{"PEI5"});
  // The four characters travel as one 32-bit value with the first in the top byte: 'P' 0x50, 'E'
  // 0x45, 'I' 0x49, '5' 0x35.
  EXPECT_EQ(board().checkpointDisplay().values(), std::vector<uint32_t>{0x50454935});
  EXPECT_EQ(postCodes(), std::vector<uint8_t>{0xF3});
}

// A missing identifier must not end the handling of the row: key 0x23 has none, but indicator code
// 23 is still translated to 0x05 and sent.
TEST_F(StatusCodeRouter, KeyWithoutIdentifierStillSendsItsIndicator) {
  showIdentifiers();
  installPpi(EFI_GUID(PEI_INDICATOR_OUTPUT_PPI_GUID), &output_.ppi);
  report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x00050000);  // row 51: key 0x23, indicator 23
  EXPECT_TRUE(identifiers().empty());
  EXPECT_EQ(RecordingOutput::bytes, std::vector<uint8_t>{0x05}) << "mode 0 sends the mode-0 byte of code 23";
  EXPECT_EQ(postCodes(), std::vector<uint8_t>{0x54});
}

TEST_F(StatusCodeRouter, IndicatorModeSendsTheCodeItselfToTheMailbox) {
  // The port PPI holds the address of the base, not its value, so the base needs static storage
  // for the constexpr PPI to point at it.
  static constexpr uint16_t kBase = 0x0A00;
  static constexpr PEI_INDICATOR_PORT_PPI kPort{&kBase};
  board::IndicatorMailbox &mailbox = board().attachIndicatorMailbox(kBase);
  installPpi(EFI_GUID(PEI_INDICATOR_MODE_PPI_GUID), &kModeMailbox);
  installPpi(EFI_GUID(PEI_INDICATOR_PORT_PPI_GUID), &kPort);
  report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x00050000);
  EXPECT_EQ(mailbox.taken(), (std::vector<board::IndicatorMailbox::Indication>{{0x7B, 23}}));
  EXPECT_TRUE(identifiers().empty()) << "identifiers show only in mode 0";
}

// The same value is reported twice, first as a debug code and then as a progress code. The second
// report shows that the outputs were working, so the first one's silence comes from its type.
TEST_F(StatusCodeRouter, DebugCodesShowNoPostCodeIdentifierOrIndicator) {
  showIdentifiers();
  installPpi(EFI_GUID(PEI_INDICATOR_OUTPUT_PPI_GUID), &output_.ppi);
  report(EFI_DEBUG_CODE, 0x00011000);  // as a progress code: POST 0x11, "PEI2", indicator 17
  EXPECT_TRUE(postCodes().empty());
  EXPECT_TRUE(identifiers().empty());
  EXPECT_TRUE(RecordingOutput::bytes.empty());
  report(EFI_PROGRESS_CODE, 0x00011000);
  EXPECT_EQ(postCodes(), std::vector<uint8_t>{0x11});
  EXPECT_EQ(identifiers(), std::vector<std::string>{"PEI2"});
  EXPECT_EQ(RecordingOutput::bytes, std::vector<uint8_t>{0x04});
}

TEST_F(StatusCodeRouter, OutputsFollowTheRoutineListOrder) {
  showIdentifiers();
  report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03031000);  // POST 0xF9, error line, "PEI6"
  std::vector<EventKind> kinds;
  for (const board::BoardEvent &event : board().events().events()) {
    if (event.kind == EventKind::kDebugEvent) continue;  // the fixture's PPI installs
    // Runs of the same kind are folded into one entry, because the error line alone produces a
    // serial event for every byte.
    if (kinds.empty() || kinds.back() != event.kind) kinds.push_back(event.kind);
  }
  EXPECT_EQ(kinds, (std::vector<EventKind>{EventKind::kStatusCodeBegin, EventKind::kPostCode, EventKind::kSerialByte,
                                           EventKind::kCheckpoint, EventKind::kStatusCodeEnd}));
  EXPECT_EQ(identifiers(), std::vector<std::string>{"PEI6"});
}

// The POST code comes before the text in the routine list, so it is shown although the error line
// is dropped after 17 attempts. The report still returns success.
TEST_F(StatusCodeRouter, StuckUartStillLetsThePostCodeThrough) {
  test::CountingStall stall;
  installPpi(EFI_GUID(EFI_PEI_STALL_PPI_GUID), &stall.ppi);
  board().uart().holdTransmitter();
  EXPECT_EQ(report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x030F8002), EFI_SUCCESS);
  EXPECT_EQ(postCodes(), std::vector<uint8_t>{0x55});
  EXPECT_EQ(serial(), "");
  EXPECT_EQ(board().uart().lineStatusReads(), 17u * 512u);
  EXPECT_EQ(test::CountingStall::calls.size(), 17u);
}

// Only the second report prints: a progress code without data has no text. EFI_ERROR_CODE alone
// carries no severity, hence Severity:0.
TEST_F(StatusCodeRouter, CodesWithoutTableRowsProduceNothingButText) {
  showIdentifiers();
  report(EFI_PROGRESS_CODE, 0x12345678);
  report(EFI_ERROR_CODE, 0x12345678);
  EXPECT_TRUE(postCodes().empty());
  EXPECT_TRUE(identifiers().empty());
  EXPECT_EQ(serial(), "ERROR: Type:2; Severity:0; Class:12; Subclass:34; Operation: 5678\r\n");
}

}  // namespace
