// The constant tables against their row counts and a few telling rows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "statuscode/checkpoint_id.h"
#include "statuscode/error_actions.h"
#include "statuscode/format_text.h"
#include "statuscode/post_codes.h"
#include "statuscode/status_code_map.h"
#include "statuscode/status_indicator.h"

namespace {

// Counts up to the row whose Value is 0. The loop does not check N, so a table without that end
// row would be read past its end.
template <size_t N>
size_t rowsBeforeEnd(const POST_CODE_ROW (&table)[N]) {
  size_t rows = 0;
  while (table[rows].Value != 0) rows++;
  return rows;
}

// Each count is paired with the table's last row, 27 of 28 and 25 of 26, so a row inserted or lost
// in the middle shows up as a shift.
TEST(StatusCodeTables, PostCodeTables) {
  EXPECT_EQ(rowsBeforeEnd(ProgressPostCodeTable), 28u);
  EXPECT_EQ(rowsBeforeEnd(ErrorPostCodeTable), 26u);
  EXPECT_EQ(ProgressPostCodeTable[0].Value, 0x03021000u);
  EXPECT_EQ(ProgressPostCodeTable[0].PostCode, 0x10);
  EXPECT_EQ(ProgressPostCodeTable[22].Value, 0x03031001u);
  EXPECT_EQ(ProgressPostCodeTable[22].PostCode, 0xF3);
  EXPECT_EQ(ProgressPostCodeTable[27].Value, 0x03038004u);
  EXPECT_EQ(ProgressPostCodeTable[27].PostCode, 0xE3);
  EXPECT_EQ(ErrorPostCodeTable[7].Value, 0x00050000u);
  EXPECT_EQ(ErrorPostCodeTable[7].PostCode, 0x54);
  EXPECT_EQ(ErrorPostCodeTable[25].Value, 0x03038007u);
  EXPECT_EQ(ErrorPostCodeTable[25].PostCode, 0xEB);
}

TEST(StatusCodeTables, StatusCodeMapRows) {
  struct Row {
    uint32_t index, type, value, indicator, key, error_log;
  };
  // Each case gives index, type, value, indicator code, checkpoint key and error log code. Rows 44
  // and 51 share indicator code 23 but differ in key, and row 51 is the one whose key has no
  // identifier.
  for (const Row &r : {Row{0, 1, 0x03021000, 27, 0x10, 0}, Row{17, 2, 0x0001100D, 27, 0x32, 0x0380814A},
                       Row{30, 2, 0x92009802, 27, 0xC1, 0x0380819D}, Row{44, 2, 0x00051004, 23, 0x1D, 0},
                       Row{51, 2, 0x00050000, 23, 0x23, 0x03808111}, Row{62, 2, 0x0300000A, 27, 0x57, 0}}) {
    const STATUS_CODE_MAP_ROW &row = StatusCodeMap[r.index];
    EXPECT_EQ(row.CodeType, r.type) << r.index;
    EXPECT_EQ(row.Value, r.value) << r.index;
    EXPECT_EQ(row.IndicatorCode, r.indicator) << r.index;
    EXPECT_EQ(row.CheckpointKey, r.key) << r.index;
    EXPECT_EQ(row.ErrorLogCode, r.error_log) << r.index;
  }
  for (const STATUS_CODE_MAP_ROW &row : StatusCodeMap) {
    // With only types 1 and 2 in the map, a debug code, type 3, can match no row.
    EXPECT_TRUE(row.CodeType == 1 || row.CodeType == 2);
    EXPECT_LE(row.IndicatorCode, 27);
  }
}

TEST(StatusCodeTables, CheckpointIdentifiers) {
  size_t rows = 0;
  // The set drops duplicates, so its size equals the row count only if no key is repeated.
  std::set<uint16_t> keys;
  while (CheckpointIdTable[rows].Key != CHECKPOINT_KEY_NONE) keys.insert(CheckpointIdTable[rows++].Key);
  EXPECT_EQ(rows, 77u);
  EXPECT_EQ(keys.size(), 77u) << "every key appears once";
  EXPECT_EQ(std::string(CheckpointIdOf(0x01), 4), "RCVR");
  // The length of 4 is given explicitly, so the comparison needs no terminator and keeps a
  // trailing space, as in "MCU ".
  EXPECT_EQ(std::string(CheckpointIdOf(0x31), 4), "MCU ");
  EXPECT_EQ(std::string(CheckpointIdOf(0x3B), 4), "!S3!");
  EXPECT_EQ(std::string(CheckpointIdOf(0xAC), 4), "SIOI");
  EXPECT_EQ(CheckpointIdOf(0x23), nullptr);
  // Every key the map names, except 0x23, has an identifier.
  for (const STATUS_CODE_MAP_ROW &row : StatusCodeMap) {
    if (row.CheckpointKey != CHECKPOINT_KEY_NONE && row.CheckpointKey != 0x23) {
      EXPECT_NE(CheckpointIdOf(row.CheckpointKey), nullptr) << std::hex << row.CheckpointKey;
    }
  }
}

TEST(StatusCodeTables, IndicatorCodes) {
  for (UINTN code = 0; code < INDICATOR_CODE_ROWS; code++) {
    // Codes equal their row numbers, so a code can serve directly as an index. ModeByte repeats
    // the code, while Mode0Byte is a separate mapping, for instance 17 to 0x04 and 23 to 0x05.
    EXPECT_EQ(IndicatorCodeTable[code].Code, code);
    EXPECT_EQ(IndicatorCodeTable[code].ModeByte, code);
  }
  EXPECT_EQ(IndicatorCodeTable[1].Mode0Byte, 0x08);
  EXPECT_EQ(IndicatorCodeTable[17].Mode0Byte, 0x04);
  EXPECT_EQ(IndicatorCodeTable[23].Mode0Byte, 0x05);
  EXPECT_EQ(IndicatorCodeTable[26].Mode0Byte, 0x00);
}

TEST(StatusCodeTables, StatusNames) {
  UINTN names = 0;
  // The names are stored in ranges, each row covering Count of them: 5 + 2 + 28 + 2 + 3 + 2 = 42
  // over six rows.
  for (UINTN row = 0; row < StatusNameTableRows; row++) names += StatusNameTable[row].Count;
  EXPECT_EQ(StatusNameTableRows, 6u);
  EXPECT_EQ(names, 5u + 2u + 28u + 2u + 3u + 2u);
  EXPECT_STREQ(StatusName(0x8000001C), "EFI_END_OF_MEDIA");
  EXPECT_STREQ(StatusName(0x80000020), "EFI_INVALID_LANGUAGE");
  EXPECT_STREQ(StatusName(0xA0000002), "EFI_NOT_AVAILABLE_YET");
  EXPECT_STREQ(StatusName(0x00000004), "EFI_WARN_BUFFER_TOO_SMALL");
  // 0x00000004 has a name and the next number has none: a status outside the ranges gives null,
  // which callers must handle.
  EXPECT_EQ(StatusName(0x00000005), nullptr);
}

// The shipped table has no actions; a board's table runs the first usable row.
TEST(StatusCodeTables, ErrorActions) {
  EXPECT_EQ(StatusCodeErrorActions[0].Value, 0u);
  EXPECT_EQ(RunErrorActions(nullptr, 2, 0x00050000), EFI_SUCCESS);

  // Static so that the lambdas can use it without a capture; a lambda with a capture would not
  // convert to the plain function pointer of the table.
  static std::vector<int> ran;
  ran.clear();
  static constexpr STATUS_CODE_ERROR_ACTION first = [](CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_VALUE) {
    ran.push_back(1);
    return EFI_DEVICE_ERROR;
  };
  static constexpr STATUS_CODE_ERROR_ACTION second = [](CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_VALUE) {
    ran.push_back(2);
    return EFI_SUCCESS;
  };
  // Row 0 matches but has no action, so it is skipped. Row 1 runs and its error is returned, and
  // row 2 is not tried even though row 1 failed. The row with Value 0 ends the table despite its
  // action, which hides the row for 0x00060000.
  const STATUS_CODE_ERROR_ACTION_ROW table[] = {
      {0x00050000, nullptr}, {0x00050000, first}, {0x00050000, second}, {0, second}, {0x00060000, second}};
  EXPECT_EQ(RunErrorActionTable(table, nullptr, 0x00050000), EFI_DEVICE_ERROR);
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_EQ(RunErrorActionTable(table, nullptr, 0x00060000), EFI_SUCCESS) << "rows after the end are not read";
  // Still the single entry from the first call, since the second call ran nothing.
  EXPECT_EQ(ran, std::vector<int>{1});
}

}  // namespace
