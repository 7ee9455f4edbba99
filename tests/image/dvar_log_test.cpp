// The DVAR writer's bytes, checked against the stored format by hand: the
// complemented header fields, width codes and integers, a GUID carried once
// and then named by its number, and the requests it refuses.
#include "image/dvar/dvar_log.h"

#include <gtest/gtest.h>

#include "image/guid.h"

namespace {

using image::Bytes;
using image::DvarLog;

const EFI_GUID kSpace = image::parseGuid("417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(DvarLog, StoresEveryFieldComplementedAndTheGuidOnce) {
  DvarLog log;
  EXPECT_EQ(log.add({.guid = kSpace, .id = 7, .data = {0xAB}}), 9u);
  EXPECT_EQ(log.add({.guid = kSpace, .id = 0x1234, .data = {1, 2}, .type = DVAR_RECORD_UPDATING, .flag4 = true}), 33u);
  EXPECT_EQ(log.add({.guid = kSpace, .name = u"ab", .data = {3}, .type = DVAR_RECORD_DELETED, .attributes = 0x10203}),
            43u);
  log.add({.guid = kSpace, .name = u"ab", .ascii_name = true, .data = {4}, .guid_form = image::DvarGuidForm::kCarry});

  const Bytes expected = concat({
      // current; numeric id and GUID; all widths 1 byte; attributes 0; number 1; the GUID; id 7; 1 byte
      {0xFA, 0xF9, 0xFF, 0xFF, 0xFE},
      image::guidBytes(kSpace),
      {0xF8, 0xFE, 0xAB},
      // updating; numeric id and flag 4; the id 2 bytes wide; number 1 without the GUID; id 0x1234; 2 bytes
      {0xEA, 0xED, 0xFB, 0xFF, 0xFE, 0xCB, 0xED, 0xFD, 0x01, 0x02},
      // deleted; a UCS-2 name; attributes 4 bytes wide; 0x10203; number 1; 4 name bytes "ab"; 1 byte
      {0xAA, 0xFF, 0x7F, 0xFC, 0xFD, 0xFE, 0xFF, 0xFE, 0xFB, 'a', 0, 'b', 0, 0xFE, 0x03},
      // current; an 8-bit name and the GUID carried again
      {0xFA, 0xFA, 0xFF, 0xFF, 0xFE},
      image::guidBytes(kSpace),
      {0xFD, 'a', 'b', 0xFE, 0x04},
  });
  EXPECT_EQ(log.records(), expected);

  Bytes copy = image::buildDvarCopy(log, {.state = DVAR_STATE_RETIRING, .size = 0x100});
  ASSERT_EQ(copy.size(), 0x100u);
  const uint32_t used = ~log.usedSize();
  EXPECT_EQ(Bytes(copy.begin(), copy.begin() + 9),
            (Bytes{'D', 'V', 'A', 'R', static_cast<uint8_t>(used), static_cast<uint8_t>(used >> 8),
                   static_cast<uint8_t>(used >> 16), static_cast<uint8_t>(used >> 24), DVAR_STATE_RETIRING}));
  EXPECT_EQ(Bytes(copy.begin() + 9, copy.begin() + log.usedSize()), expected);
  EXPECT_EQ(copy.back(), 0xFF) << "free space stays erased";
}

TEST(DvarLog, AGuidGetsANumberOfItsOwnAndTornRecordsDefineNothing) {
  DvarLog log;
  const EFI_GUID other = image::parseGuid("8B698ACF-04EB-43BF-B797-270C58278C27");
  EXPECT_EQ(log.guidNumber(kSpace), 1u);
  log.appendTorn({.guid = kSpace, .id = 1, .data = {1}}, 4);
  EXPECT_EQ(log.records().size(), 4u);
  EXPECT_EQ(log.guidNumber(kSpace), 1u);
  EXPECT_EQ(log.guidNumber(other), 2u);
  // The torn record's GUID did not count: the next record carries it again.
  Bytes next = log.encode({.guid = kSpace, .id = 2, .data = {2}});
  EXPECT_EQ(next[1], static_cast<uint8_t>(~(DVAR_FLAG_NUMERIC_ID | DVAR_FLAG_GUID)));
}

TEST(DvarLog, RefusesWhatTheFormatCannotHold) {
  DvarLog log;
  EXPECT_THROW(log.add({.guid = kSpace, .id = 0x100, .data = {1}, .widths = {.id = 1}}), image::ImageError);
  EXPECT_THROW(log.add({.guid = kSpace, .id = 1, .data = {1}, .widths = {.data_size = 3}}), image::ImageError);
  EXPECT_THROW(log.add({.guid = kSpace, .name = u"\u0101", .ascii_name = true, .data = {1}}), image::ImageError);
  EXPECT_THROW(log.appendTorn({.guid = kSpace, .id = 1, .data = {1}}, 100), image::ImageError);
  EXPECT_TRUE(log.records().empty()) << "a refused record leaves nothing behind";
  log.add({.guid = kSpace, .id = 1, .data = Bytes(0x20)});
  EXPECT_THROW(image::buildDvarCopy(log, {.size = 0x20}), image::ImageError);
}

}  // namespace
