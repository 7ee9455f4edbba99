/*
 * Feeds hand-written board event streams to deviceOutput and checks the items it folds them into,
 * then passes those items to the JSON and text views. Begin and end events produce no item of
 * their own; they set which report the outputs between them are attributed to, so event order
 * decides each cause.
 */
#include "tools/peisim/model/device_output.h"

#include <gtest/gtest.h>

#include "tools/peisim/render/device_output_view.h"

namespace {

using board::BoardEvent;
using board::EventKind;
using peisim::OutputItem;

TEST(DeviceOutput, EachOutputNamesTheInnermostReportThatCausedIt) {
  const std::vector<BoardEvent> events = {
      {EventKind::kPostCode, 0x10, 0, 0},
      {EventKind::kStatusCodeBegin, 0x00051004, 0x80000002, 3},
      {EventKind::kPostCode, 0x51, 0, 0},
      {EventKind::kSerialByte, 'E', 0, 0},
      {EventKind::kSerialByte, '\n', 0, 0},
      {EventKind::kStatusCodeBegin, 0x03031001, 0x00000001, 0},  // a routine reports again
      {EventKind::kPostCode, 0xF3, 0, 0},
      {EventKind::kCheckpoint, 0x50454935, 0, 0},
      {EventKind::kStatusCodeEnd, 0, 0, 0},
      {EventKind::kSerialByte, 'x', 0, 0},
      {EventKind::kIndicator, 23, 0x7B, 0},
      {EventKind::kStatusCodeEnd, 0, 0, 0},
  };
  // Twelve events give seven items: the four begin and end events add none, and the bytes 'E' and
  // '\n' join into one serial item. The size is asserted first because the checks below index up
  // to items[6].
  std::vector<OutputItem> items = peisim::deviceOutput(events);
  ASSERT_EQ(items.size(), 7u);
  EXPECT_FALSE(items[0].cause.has_value()) << "the entry's own POST code";
  EXPECT_EQ(items[1].cause->value, 0x00051004u);
  EXPECT_EQ(items[1].cause->instance, 3u);
  EXPECT_EQ(items[2].kind, OutputItem::Kind::kSerial);
  EXPECT_EQ(items[2].text, "E\n");
  EXPECT_EQ(items[3].cause->value, 0x03031001u);
  // The checkpoint value is read as four characters, high byte first: 0x50 0x45 0x49 0x35 is
  // "PEI5".
  EXPECT_EQ(items[4].text, "PEI5");
  EXPECT_EQ(items[5].text, "x") << "text after a nested report starts a new item";
  // Ending the nested report makes the outer one the cause again.
  EXPECT_EQ(items[5].cause->value, 0x00051004u);
  EXPECT_EQ(items[6].value, 23u);
  EXPECT_EQ(items[6].detail, 0x7Bu);

  nlohmann::ordered_json json = peisim::deviceOutputJson(items);
  EXPECT_EQ(json[0]["status_code"], nullptr);
  EXPECT_EQ(json[1]["kind"], "post_code");
  EXPECT_EQ(json[1]["status_code"]["type"], 0x80000002u);
  EXPECT_EQ(json[1]["status_code"]["type_name"], "error | major");
  EXPECT_EQ(json[3]["status_code"]["type_name"], "progress");
  EXPECT_EQ(json[4]["identifier"], "PEI5");
  std::string text = peisim::deviceOutputText(items);
  // The text view escapes the newline, and the match includes the column spacing, so a changed
  // width fails here.
  EXPECT_NE(text.find("serial      \"E\\n\"              error code 0x00051004"), std::string::npos) << text;
}

TEST(DeviceOutput, UnbalancedStreamsDoNotCrash) {
  // A report that never returned (the machine stopped in an error action),
  // and an end without a beginning.
  const std::vector<BoardEvent> events = {
      {EventKind::kStatusCodeEnd, 0, 0, 0}, {EventKind::kStatusCodeBegin, 1, 2, 0}, {EventKind::kPostCode, 0x55, 0, 0}};
  std::vector<OutputItem> items = peisim::deviceOutput(events);
  // The unmatched end is ignored, and the report left open still becomes the cause of POST code
  // 0x55.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].cause->value, 1u);
}

}  // namespace
