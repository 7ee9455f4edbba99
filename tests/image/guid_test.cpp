/*
 * Checks that GUID text and the stored 16 bytes convert into each other, and that malformed text
 * is refused by both the throwing and the non-throwing parser.
 */
#include "image/guid.h"

#include <gtest/gtest.h>

namespace {

TEST(Guid, TextRoundTripsAndStoresMixedEndian) {
  EFI_GUID guid = image::parseGuid("11223344-5566-7788-99aa-BBCCDDEEFF00");
  EXPECT_EQ(image::formatGuid(guid), "11223344-5566-7788-99AA-BBCCDDEEFF00");
  // The first three fields are stored low byte first and the last eight bytes as written: 11223344
  // becomes 44 33 22 11.
  image::Bytes expected = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                           0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
  EXPECT_EQ(image::guidBytes(guid), expected);
  EXPECT_TRUE(image::sameGuid(image::loadGuid(expected.data()), guid));
}

TEST(Guid, MalformedTextIsRefused) {
  for (const char *text : {"", "11223344-5566-7788-99AA-BBCCDDEEFF0", "11223344-5566-7788-99AA-BBCCDDEEFF000",
                           "11223344x5566-7788-99AA-BBCCDDEEFF00", "1122334G-5566-7788-99AA-BBCCDDEEFF00",
                           "{1223344-5566-7788-99AA-BBCCDDEEFF0}"}) {
    EXPECT_FALSE(image::tryParseGuid(text)) << text;
    EXPECT_THROW(image::parseGuid(text), image::ImageError) << text;
  }
}

}  // namespace
