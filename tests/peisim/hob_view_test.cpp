// The one HOB decoder and its views, on HOB lists built in board memory by
// the core's own services: what each HOB describes, HOBs too short for
// their record, and a list that breaks off.
#include "tools/peisim/render/hob_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/hob_list.h"
#include "tests/support/core_harness.h"
#include "tools/peisim/model/hob_decoder.h"

namespace {

using test::CoreHarness;

constexpr EFI_GUID kStackGuid = EFI_HOB_MEMORY_ALLOC_STACK_GUID;

const peisim::DecodedHob &hobAt(const peisim::DecodedHobList &list, uint32_t address) {
  for (const peisim::DecodedHob &hob : list.hobs) {
    if (hob.address == address) return hob;
  }
  throw std::runtime_error("no HOB at " + std::to_string(address));
}

TEST(HobDecoder, OneDecodingGivesTheTableTheFieldsAndTheJson) {
  CoreHarness harness;
  ASSERT_EQ(PeiBuildMemoryAllocationHob(harness.services(), 0x50000000, 0x100000, &kStackGuid, EfiBootServicesData),
            EFI_SUCCESS);
  // An allocation HOB shorter than its record: only its header is read.
  VOID *short_hob = nullptr;
  ASSERT_EQ(PeiCreateHob(harness.services(), EFI_HOB_TYPE_MEMORY_ALLOCATION, 16, &short_hob), EFI_SUCCESS);

  peisim::DecodedHobList list = peisim::decodeHobList(test::addressOf(harness.phit()));
  ASSERT_EQ(list.hobs.size(), 4u) << "PHIT, two allocations, end of list";
  EXPECT_EQ(list.error, "");
  const peisim::DecodedHob &stack = list.hobs[1];
  EXPECT_EQ(stack.name, "EFI_HOB_MEMORY_ALLOC_STACK");
  EXPECT_EQ(stack.start, 0x50000000u);
  EXPECT_EQ(stack.size, 0x100000u);
  EXPECT_EQ(stack.memory_type, static_cast<uint32_t>(EfiBootServicesData));
  EXPECT_EQ(stack.summary,
            "0x50000000-0x500FFFFF, 0x100000 (1048576) bytes, EfiBootServicesData, EFI_HOB_MEMORY_ALLOC_STACK "
            "(4ED4BF27-4092-42E9-807D-527B1D00C9BD)");
  const peisim::DecodedHob &shorter = hobAt(list, test::addressOf(short_hob));
  EXPECT_TRUE(shorter.fields.empty());
  EXPECT_FALSE(shorter.guid.has_value());
  EXPECT_EQ(shorter.summary, "shorter than its record: 0x10 (16) of 0x30 (48) bytes");

  // The table: a row a HOB with what it describes.
  std::string table = peisim::hobTableText(list);
  EXPECT_EQ(table.rfind("HOB list at 0xFEF01000 (4 HOBs):\n  Address     Type", 0), 0u) << table;
  EXPECT_NE(table.find("memory allocation  0x30 (48)  " + stack.summary + "\n"), std::string::npos) << table;
  // The fields: a row a field, the first on the HOB's own row, the others
  // under it in the same column.
  std::string fields = peisim::hobFieldsText(list);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = fields.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(fields.substr(at, end - at));
  }
  auto row = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
    return line.rfind("  0xFEF01038  memory allocation", 0) == 0;
  });
  ASSERT_LE(row + 3, lines.end()) << fields;
  size_t column = row->find("name ");
  size_t value = row->find("EFI_HOB_MEMORY_ALLOC_STACK (4ED4BF27-4092-42E9-807D-527B1D00C9BD)");
  ASSERT_NE(column, std::string::npos) << *row;
  ASSERT_NE(value, std::string::npos) << *row;
  EXPECT_EQ(row[1].find_first_not_of(' '), column);
  EXPECT_EQ(row[1].substr(column, 7), "memory ");
  EXPECT_EQ(row[1].substr(value), "0x50000000-0x500FFFFF, 0x100000 (1048576) bytes");
  EXPECT_EQ(row[2].substr(column, 12), "memory type ");
  EXPECT_EQ(row[2].substr(value), "0x4 (EfiBootServicesData)");
  EXPECT_NE(row[3].find("0x10 (16)"), std::string::npos) << "the short HOB's own row";
  EXPECT_NE(row[3].find("shorter than its record"), std::string::npos);
  // The JSON: what the table shows, and every field.
  nlohmann::ordered_json json = peisim::hobsJson(list);
  EXPECT_EQ(json[1]["guid"]["name"], "EFI_HOB_MEMORY_ALLOC_STACK");
  EXPECT_EQ(json[1]["start"], 0x50000000u);
  EXPECT_EQ(json[1]["memory_type"], 4);
  EXPECT_EQ(json[1]["fields"]["memory"], (nlohmann::ordered_json{{"base", 0x50000000u}, {"length", 0x100000u}}));
  EXPECT_EQ(json[1]["fields"]["memory_type"]["name"], "EfiBootServicesData");
  EXPECT_TRUE(json[2]["fields"].empty());
  EXPECT_FALSE(json[2].contains("start"));
}

TEST(HobDecoder, AListThatBreaksOffSaysWhere) {
  CoreHarness harness;
  VOID *hob = nullptr;
  ASSERT_EQ(PeiCreateHob(harness.services(), EFI_HOB_TYPE_MEMORY_POOL, 16, &hob), EFI_SUCCESS);
  static_cast<EFI_HOB_GENERIC_HEADER *>(hob)->HobLength = 0;  // the walk cannot step past it

  peisim::DecodedHobList list = peisim::decodeHobList(test::addressOf(harness.phit()));
  EXPECT_EQ(list.hobs.size(), 2u);
  EXPECT_NE(list.error.find("is shorter than its header"), std::string::npos) << list.error;
  EXPECT_NE(peisim::hobTableText(list).find("  the walk stopped: " + list.error + "\n"), std::string::npos);
  EXPECT_NE(peisim::hobFieldsText(list).find("  the walk stopped: "), std::string::npos);
  EXPECT_EQ(peisim::hobListJson(list)["error"], list.error);
}

}  // namespace
