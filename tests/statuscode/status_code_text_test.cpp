/*
 * Checks how a status code and its optional extended data become text. Each test builds a record
 * as raw bytes, the fixture copies it into low board RAM, and the converter writes into a buffer
 * whose contents are compared. The type GUID in the record selects the form: string, debug format,
 * or one of two assertion layouts. Without usable data, error codes give a generic error line and
 * other codes give an empty string.
 */
#include "statuscode/status_code_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/statuscode/platform_fixture.h"

namespace {

constexpr EFI_GUID kStringGuid = EFI_STATUS_CODE_DATA_TYPE_STRING_GUID;
constexpr EFI_GUID kDebugGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
constexpr EFI_GUID kSpecificGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
constexpr EFI_GUID kAssertGuid = EFI_STATUS_CODE_DATA_TYPE_ASSERT_GUID;

// Builds extended data records byte by byte at their fixed offsets.
class StatusCodeText : public test::PlatformFixture {
 protected:
  // Offset 0 holds the header size of 20 and offset 4 the type GUID, so the type's own data starts
  // at offset 20. The rest is zero, which also terminates any text put in later.
  std::vector<uint8_t> header(const EFI_GUID &type, size_t size) {
    std::vector<uint8_t> record(size, 0);
    uint16_t header_size = 20;
    std::memcpy(record.data(), &header_size, 2);
    std::memcpy(record.data() + 4, &type, sizeof(type));
    return record;
  }
  static void put32(std::vector<uint8_t> &record, size_t offset, uint32_t value) {
    std::memcpy(record.data() + offset, &value, 4);
  }
  // Copies no terminator and does not grow the record; the caller must size it so that a zero byte
  // remains after the text.
  static void putText(std::vector<uint8_t> &record, size_t offset, const std::string &text) {
    std::memcpy(record.data() + offset, text.data(), text.size());
  }
  std::string text(uint32_t type, uint32_t value, const std::vector<uint8_t> *record) {
    const EFI_STATUS_CODE_DATA *data =
        record ? place<const EFI_STATUS_CODE_DATA>(record->data(), record->size()) : nullptr;
    char buffer[STATUS_CODE_TEXT_SIZE];
    // The 0x5A fill makes a missing terminator visible to the memchr check, and the zero in the
    // first byte lets a conversion that writes nothing read as an empty string.
    std::memset(buffer, 0x5A, sizeof(buffer));
    buffer[0] = '\0';
    EXPECT_EQ(StatusCodeToText(type, value, data, buffer), EFI_SUCCESS);
    EXPECT_TRUE(std::memchr(buffer, '\0', sizeof(buffer)) != nullptr);
    return buffer;
  }
  // Records store pointers in 32 bits; the cast loses nothing because place() returns addresses
  // below 4 GiB.
  uint32_t lowAddress(const void *bytes, size_t size) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(place(bytes, size)));
  }
};

TEST_F(StatusCodeText, ErrorCodeWithoutDataGivesTheErrorLine) {
  EXPECT_EQ(text(0x80000002, 0x00051004, nullptr),
            "ERROR: Type:2; Severity:80; Class:0; Subclass:5; Operation: 1004\n");
  // Fields are printed in hex without leading zeros: 0x030F8001 gives class 3, subclass F and
  // operation 8001.
  EXPECT_EQ(text(0x40000002, 0x030F8001, nullptr),
            "ERROR: Type:2; Severity:40; Class:3; Subclass:F; Operation: 8001\n");
}

TEST_F(StatusCodeText, ProgressAndDebugCodesWithoutDataGiveNothing) {
  EXPECT_EQ(text(0x00000001, 0x03021000, nullptr), "");
  EXPECT_EQ(text(0x00000003, 0x03021000, nullptr), "");
}

TEST_F(StatusCodeText, StringDataInBothWidthsAndOtherTypes) {
  auto record = header(kStringGuid, 28);
  // Offset 20 holds the string kind and offset 24 its address. The kind is still 0 from the zero
  // fill, and it is read as narrow text.
  put32(record, 24, lowAddress("narrow text", 12));
  EXPECT_EQ(text(0x00000001, 0, &record), "narrow text");

  const CHAR16 wide[] = {'A', 'B', 0};
  put32(record, 20, STATUS_STRING_UNICODE);
  put32(record, 24, lowAddress(wide, sizeof(wide)));
  EXPECT_EQ(text(0x00000002, 0, &record), "AB") << "a string replaces the error line";

  put32(record, 20, 2);  // a string token: no text
  EXPECT_EQ(text(0x00000002, 0, &record), "");

  std::string long_text(300, 'k');
  put32(record, 20, STATUS_STRING_ASCII);
  put32(record, 24, lowAddress(long_text.c_str(), long_text.size() + 1));
  // Text that is too long is cut, not refused: 300 characters come back as 255 plus the
  // terminator.
  EXPECT_EQ(text(0x00000001, 0, &record), std::string(255, 'k'));
}

TEST_F(StatusCodeText, DebugDataIsFormattedFromItsArgumentArea) {
  auto record = header(kDebugGuid, 160);
  put32(record, 20, 0x80000000);  // error level, not a filter
  put32(record, 24, 0x1234);
  // The %r argument is a status, printed by name: 0x8000000E becomes EFI_NOT_FOUND.
  put32(record, 28, 0x8000000E);
  put32(record, 32, lowAddress("PEIM", 5));
  putText(record, 120, "Value %x: %r in %a\n");
  EXPECT_EQ(text(0x00000003, 0x03020000, &record), "Value 1234: EFI_NOT_FOUND in PEIM\n");

  // The area holds 24 items; conversions beyond it read 0, not the format string.
  auto greedy = header(kDebugGuid, 200);
  // The area runs from offset 24 to 120, so it has 96 / 4 = 24 arguments. With 26 conversions, the
  // last two print 0.
  for (int i = 0; i < 24; i++) put32(greedy, 24 + 4 * i, 1);
  std::string format;
  for (int i = 0; i < 26; i++) format += "%d";
  putText(greedy, 120, format);
  EXPECT_EQ(text(0x00000003, 0, &greedy), std::string(24, '1') + "00");
}

TEST_F(StatusCodeText, AssertionForms) {
  auto assertion = header(kAssertGuid, 96);
  put32(assertion, 40, 77);
  // File name and message lie back to back, each with its own NUL; the message is found by
  // stepping over the first string.
  std::string names = std::string("core/x.cpp") + '\0' + "Pointer != NULL";
  putText(assertion, 52, names);
  EXPECT_EQ(text(0x00000002, 0, &assertion), "ASSERT: core/x.cpp, (77) - Pointer != NULL");

  auto specific = header(kSpecificGuid, 96);
  // This layout has the line number at offset 20 and the names at 32, against 40 and 52 in the
  // assertion record above.
  put32(specific, 20, 12);
  putText(specific, 32, std::string("a.c") + '\0' + "bad");
  EXPECT_EQ(text(0x90000002, 0x00010007, &specific), "ASSERT: a.c, (12) - bad");
  // Specific data that is not an unrecovered error with operation 7 falls back to the error line.
  EXPECT_EQ(text(0x80000002, 0x00010007, &specific), "ERROR: Type:2; Severity:80; Class:0; Subclass:1; Operation: 7\n");
  // The fallback depends on the type as well: a progress code with the same record gives no text.
  EXPECT_EQ(text(0x00000001, 0x00010007, &specific), "");
}

TEST_F(StatusCodeText, UnknownDataTypeFallsBackToTheErrorLine) {
  EFI_GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  auto record = header(other, 24);
  EXPECT_EQ(text(0x80000002, 0x00050000, &record), "ERROR: Type:2; Severity:80; Class:0; Subclass:5; Operation: 0\n");
}

}  // namespace
