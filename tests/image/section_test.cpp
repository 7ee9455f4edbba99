#include "image/section.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "image/guid.h"
#include "image/reader.h"

namespace {

using image::Bytes;

const EFI_GUID kGuid = image::parseGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const Bytes kData = {1, 2, 3, 4, 5};

// One builder's output with what its header must say. The sizes are written as sums of header and
// payload, so a changed header layout shows up as a wrong size.
struct BuilderCase {
  const char *name;
  Bytes section;
  uint8_t type;
  uint32_t size;  // whole section, header included
};

TEST(Sections, EachBuilderWritesItsHeaderAndTheReaderGetsThePayloadBack) {
  // The common header takes 4 bytes. A subtype GUID adds 16, a GUID-defined header comes to 24 (4
  // + 16 + two 2-byte fields), and a compression header to 9 (4 + 4-byte length + 1-byte type).
  const BuilderCase cases[] = {
      {"raw", image::rawSection(kData), EFI_SECTION_RAW, 4 + 5},
      {"pe32", image::pe32Section(kData), EFI_SECTION_PE32, 9},
      {"te", image::teSection(kData), EFI_SECTION_TE, 9},
      {"depex", image::peiDepexSection(kData), EFI_SECTION_PEI_DEPEX, 9},
      {"fv image", image::firmwareVolumeImageSection(kData), EFI_SECTION_FIRMWARE_VOLUME_IMAGE, 9},
      {"freeform", image::freeformSubtypeSection(kGuid, kData), EFI_SECTION_FREEFORM_SUBTYPE_GUID, 4 + 16 + 5},
      {"guid defined", image::guidDefinedSection(kGuid, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, kData),
       EFI_SECTION_GUID_DEFINED, 24 + 5},
      {"compression", image::compressionSection(2, 77, kData), EFI_SECTION_COMPRESSION, 9 + 5},
  };
  for (const BuilderCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Stops here on a wrong size, since the next lines index the first four bytes.
    ASSERT_EQ(c.section.size(), c.size);
    // The size is a 24-bit little-endian number: 29 is stored as 1D 00 00.
    EXPECT_EQ(c.section[0] | c.section[1] << 8 | c.section[2] << 16, static_cast<int>(c.size));
    EXPECT_EQ(c.section[3], c.type);
    std::vector<image::SectionInfo> read = image::readSections(c.section);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].type, c.type);
    EXPECT_EQ(read[0].size, c.size);
    // The other kinds must give back the stored payload, even the GUID-defined and compressed ones
    // that the reader cannot decode here.
    if (c.type != EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
      EXPECT_EQ(read[0].data, kData);
    }
  }
}

TEST(Sections, HeaderFieldsOfGuidDefinedAndCompressionSectionsReadBack) {
  Bytes extra = {0xEE, 0xEE, 0xEE, 0xEE};
  // The 4 extra bytes sit between the 24-byte header and the payload, which moves the data offset
  // to 28.
  auto guided = image::readSections(image::guidDefinedSection(kGuid, 0x0003, kData, extra));
  ASSERT_EQ(guided.size(), 1u);
  EXPECT_TRUE(image::sameGuid(*guided[0].guid, kGuid));
  EXPECT_EQ(guided[0].data_offset, 28);
  EXPECT_EQ(guided[0].guid_attributes, 0x0003);
  EXPECT_EQ(guided[0].data, kData);
  // The attributes include the processing-required bit, so without a decoder the reader reports
  // the GUID and keeps the data as stored.
  EXPECT_EQ(guided[0].error, "needs processing by " + image::formatGuid(kGuid));

  // 77 is unrelated to the 5 payload bytes, so reading it back shows that the length is taken from
  // the header and not computed.
  auto compressed = image::readSections(image::compressionSection(2, 77, kData));
  EXPECT_EQ(compressed[0].compression_type, 2);
  EXPECT_EQ(compressed[0].uncompressed_length, 77u);
  EXPECT_EQ(compressed[0].error, "compression type 2 not decoded");
}

TEST(Sections, UserInterfaceNameIsNulTerminatedUcs2) {
  Bytes section = image::userInterfaceSection(u"Peim");
  // 14 is the 4-byte header, four 2-byte characters and the 2-byte terminator.
  EXPECT_EQ(section, (Bytes{14, 0, 0, EFI_SECTION_USER_INTERFACE, 'P', 0, 'e', 0, 'i', 0, 'm', 0, 0, 0}));
  EXPECT_EQ(image::readSections(section)[0].text, "Peim");
}

TEST(Sections, StreamAlignsEachSectionToFourBytes) {
  // A section of size 5 is followed by the next one 8 bytes later.
  Bytes stream = image::sectionStream(
      {image::rawSection({0xAB}), image::rawSection({1, 2, 3}), image::peiDepexSection({0x06, 0x08})});
  // The sizes are 5, 7 and 6. The first is padded from 5 to 8, the second ends at 15 and is padded
  // to 16, and the third ends at 22.
  auto read = image::readSections(stream);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1].offset, 8u);
  EXPECT_EQ(read[2].offset, 16u);
  EXPECT_EQ(stream.size(), 16u + 6) << "the last section is not padded";
  EXPECT_EQ(read[2].text, "TRUE END");
}

TEST(Sections, NestedEncapsulationsReadBackInOrder) {
  // The innermost stream: a depex and the PE32 section that findSection has to dig out at the end.
  Bytes inner = image::sectionStream({image::peiDepexSection({0x06, 0x08}), image::pe32Section(kData)});
  // Only the auth-status attribute is set, not processing-required, so the reader can walk into
  // the payload without a decoder.
  Bytes stream = image::sectionStream(
      {image::userInterfaceSection(u"x"),
       image::guidDefinedSection(kGuid, EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
                                 image::uncompressedSection(image::sectionStream(
                                     {image::rawSection(kData), image::uncompressedSection(inner)})))});
  auto read = image::readSections(stream);
  ASSERT_EQ(read.size(), 2u);
  const auto &guided = read[1];
  EXPECT_TRUE(guided.error.empty()) << guided.error;
  ASSERT_EQ(guided.children.size(), 1u);
  ASSERT_EQ(guided.children[0].children.size(), 2u);
  const auto &innermost = guided.children[0].children[1];
  EXPECT_EQ(innermost.type, EFI_SECTION_COMPRESSION);
  ASSERT_EQ(innermost.children.size(), 2u);
  EXPECT_EQ(innermost.children[1].type, EFI_SECTION_PE32);
  // The search starts at the top level, where there is no PE32, so it must descend through three
  // wrappers.
  const image::SectionInfo *pe32 = image::findSection(read, EFI_SECTION_PE32);
  ASSERT_NE(pe32, nullptr);
  EXPECT_EQ(pe32->data, kData);
}

TEST(Sections, CompressionTypesPlugInThroughEncoderAndDecoder) {
  // A stand-in encoding: the bytes reversed.
  image::SectionEncoder reverse = [](image::ByteView stream) { return Bytes(stream.rbegin(), stream.rend()); };
  Bytes stream = image::sectionStream({image::rawSection(kData), image::pe32Section({9, 9})});
  // The encoder runs here, while the header records the length of the stream before encoding; the
  // decoder below checks that length.
  Bytes section = image::compressedSection(EFI_CUSTOMIZED_COMPRESSION, stream, reverse);
  image::ReadOptions options;
  int calls = 0;
  options.decompress = [&](uint8_t type, image::ByteView encoded, uint32_t length) -> std::optional<Bytes> {
    ++calls;
    EXPECT_EQ(type, EFI_CUSTOMIZED_COMPRESSION);
    EXPECT_EQ(length, stream.size());
    return Bytes(encoded.rbegin(), encoded.rend());
  };
  auto read = image::readSections(section, options);
  // One compressed section means one decoder call; the sections inside it are plain.
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(read[0].children.size(), 2u);
  EXPECT_EQ(read[0].children[1].data, (Bytes{9, 9}));
}

TEST(Sections, OversizedSectionsAreRefused) {
  // With the 4-byte header this comes to one byte over the limit; dropping a byte below lands
  // exactly on it.
  Bytes big(image::kMaxSectionSize - 3, 0);
  EXPECT_THROW(image::rawSection(big), image::ImageError);
  big.pop_back();
  EXPECT_EQ(image::rawSection(big).size(), image::kMaxSectionSize);
}

TEST(SectionReader, BrokenStreamsEndTheWalkWithAnError) {
  struct Case {
    const char *name;
    Bytes stream;
    // Entries with a nonzero size. It is 1 in the last two cases because there the section with
    // the error keeps its own size and is counted.
    size_t sections_before_error;
    const char *message_part;
  };
  const Case cases[] = {
      {"zero size", {0, 0, 0, EFI_SECTION_RAW}, 0, "less than its header"},
      {"size 3 after a good section", {5, 0, 0, 0x19, 1, 0, 0, 0, 3, 0, 0, 0x19}, 1, "less than its header"},
      {"size past the stream", {0x10, 0, 0, EFI_SECTION_RAW, 1, 2}, 0, "runs past the end"},
      {"header cut off", {5, 0, 0, 0x19, 1, 0, 0, 0, 8, 0}, 1, "cut off"},
      {"compression header cut off", {6, 0, 0, EFI_SECTION_COMPRESSION, 0, 0}, 1, "too short"},
      {"GUID-defined DataOffset past its end",
       [] {
         Bytes s = image::guidDefinedSection(kGuid, 0, {});
         // Byte 20 is the low byte of DataOffset, after the 4-byte header and the 16-byte GUID.
         // The section is only 24 bytes long, so 0x40 points outside it.
         s[20] = 0x40;
         return s;
       }(),
       1, "DataOffset 0x40"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto read = image::readSections(c.stream);
    ASSERT_FALSE(read.empty());
    // The walk stops at the first broken section, so the error is on the last entry.
    EXPECT_NE(read.back().error.find(c.message_part), std::string::npos) << read.back().error;
    size_t good = std::count_if(read.begin(), read.end(), [](const auto &s) { return s.size != 0; });
    EXPECT_EQ(good, c.sections_before_error);
  }
}

// The firmware's search ends inside the first encapsulation it expands,
// and expands compression only once the decompress PPI is installed and
// GUID-defined sections only through a PPI (extract_guided here).
TEST(SectionReader, FirmwareSearchEndsInsideTheFirstExpandedEncapsulation) {
  const Bytes depex = image::peiDepexSection({EFI_DEP_TRUE, EFI_DEP_END});
  const Bytes raw = image::rawSection(kData);
  image::ReadOptions extracting;
  extracting.extract_guided = [](const EFI_GUID &definition, image::ByteView section) -> std::optional<Bytes> {
    if (!image::sameGuid(definition, kGuid)) return std::nullopt;
    return Bytes(section.begin() + sizeof(EFI_GUID_DEFINED_SECTION), section.end());
  };
  struct Case {
    const char *name;
    Bytes stream;
    const image::ReadOptions *options;
    bool decompress_installed;
    uint8_t found_type;  // of the section holding the depex found; 0: none
  };
  const image::ReadOptions plain;
  const Case cases[] = {
      {"depex behind a compression section, before memory",
       image::sectionStream({image::uncompressedSection(raw), depex}), &plain, false, EFI_SECTION_PEI_DEPEX},
      {"depex behind a compression section, after memory",
       image::sectionStream({image::uncompressedSection(raw), depex}), &plain, true, 0},
      {"depex inside a compression section, after memory",
       image::sectionStream({image::uncompressedSection(depex), raw}), &plain, true, EFI_SECTION_PEI_DEPEX},
      {"GUID-defined section no PPI expands is stepped over",
       image::sectionStream({image::guidDefinedSection(image::parseGuid("11111111-2222-3333-4444-555555555555"), 0,
                                                       image::sectionStream({depex})),
                             raw}),
       &plain, true, 0},
      {"GUID-defined section a PPI expands, whatever its attributes",
       image::sectionStream({image::guidDefinedSection(kGuid, 0, image::sectionStream({depex}))}), &extracting, false,
       EFI_SECTION_PEI_DEPEX},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto read = image::readSections(c.stream, *c.options);
    const image::SectionInfo *found = image::findSectionAsFirmware(read, EFI_SECTION_PEI_DEPEX, c.decompress_installed);
    EXPECT_EQ(found != nullptr, c.found_type != 0);
    if (found != nullptr) EXPECT_EQ(found->data, Bytes({EFI_DEP_TRUE, EFI_DEP_END}));
  }
}

TEST(SectionReader, DeepNestingIsCutOffNotRecursedWithoutEnd) {
  Bytes section = image::rawSection(kData);
  // 40 wrappers, well over the reader's limit, each holding just the previous section.
  for (int i = 0; i < 40; ++i) section = image::uncompressedSection(section);
  auto read = image::readSections(section);
  const image::SectionInfo *at = &read[0];
  int depth = 0;
  while (!at->children.empty()) {
    at = &at->children[0];
    ++depth;
  }
  // Counts steps down from read[0], so the error sits on the seventeenth section of the chain,
  // which has no children.
  EXPECT_EQ(depth, 16);
  EXPECT_NE(at->error.find("nested deeper"), std::string::npos);
}

}  // namespace
