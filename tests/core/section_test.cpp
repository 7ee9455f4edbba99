/*
 * Builds section streams in host memory, copies them to one fixed board address and runs
 * PeiProcessSection over them to see which section the walk reaches. The decompress and extraction
 * PPIs defined here return pointers into the stream itself instead of new buffers, so data found
 * inside an expanded section still has a predictable offset. An encapsulation without a usable PPI
 * is stepped over, while an expanded one ends the search. Several tests therefore pair a search
 * for an inner type with one for a section behind the encapsulation.
 */
#include "core/section.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/ppi_database.h"
#include "image/section.h"
#include "pi_firmware_volume.h"
#include "ppi/decompress.h"
#include "ppi/firmware_volume_info.h"
#include "ppi/guided_section_extraction.h"
#include "ppi/load_file.h"
#include "ppi/loaded_image.h"
#include "ppi/status_indicator.h"
#include "tests/support/core_harness.h"

namespace {

using image::Bytes;
using test::CoreHarness;

constexpr uint32_t kStreamAddress = 0x54000000;

// A decompress PPI for compression type 0: the stream follows the header.
EFI_STATUS EFIAPI StoredDecompress(const EFI_PEI_DECOMPRESS_PPI *, const void *section, void **buffer, UINTN *size) {
  // With an inner stream of 20 bytes the section size is 29, so the buffer starts 9 bytes in and
  // the size is 20. Nothing is copied, which keeps the result inside the board memory that find()
  // measures from.
  const auto *header = static_cast<const uint8_t *>(section);
  *buffer = const_cast<uint8_t *>(header) + sizeof(EFI_COMPRESSION_SECTION);
  *size = EFI_SIZE24(header) - sizeof(EFI_COMPRESSION_SECTION);
  return EFI_SUCCESS;
}
const EFI_PEI_DECOMPRESS_PPI kDecompress = {StoredDecompress};
EFI_GUID gDecompressGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
// The terminate flag makes this a list of one entry; without it the core would read on past the
// descriptor.
EFI_PEI_PPI_DESCRIPTOR gDecompressDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &gDecompressGuid, const_cast<EFI_PEI_DECOMPRESS_PPI *>(&kDecompress)};

class Sections : public testing::Test {
 protected:
  // Copies a stream into board memory and searches it for a type; returns
  // the offset of the data found, or -1.
  long find(const Bytes &stream, uint8_t type, size_t length = SIZE_MAX) {
    // The whole stream is copied even when length is shorter, so a search that ignores its limit
    // would find real section bytes behind it.
    std::memcpy(reinterpret_cast<void *>(uintptr_t{kStreamAddress}), stream.data(), stream.size());
    void *data = nullptr;
    uint32_t authentication = 0;
    EFI_STATUS status =
        PeiProcessSection(harness_.services(), type, reinterpret_cast<void *>(uintptr_t{kStreamAddress}),
                          std::min(length, stream.size()), &data, &authentication);
    // A failed search has to report exactly EFI_NOT_FOUND and leave data null. These are EXPECTs
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      EXPECT_EQ(data, nullptr);
      return -1;
    }
    // The subtraction is meaningful only for data inside the copied stream, which holds as long as
    // the installed PPIs do not allocate buffers.
    return static_cast<long>(reinterpret_cast<uintptr_t>(data) - kStreamAddress);
  }
  void installDecompress() { ASSERT_EQ(PeiInstallPpi(harness_.services(), &gDecompressDescriptor), EFI_SUCCESS); }

  CoreHarness harness_;
};

// The raw section takes 4 + 1 = 5 bytes, so the next header sits at 8 and its data at 12. The PE32
// search has to pass both sections and stop at the end of the stream.
TEST_F(Sections, SectionsFollowEachOtherFourByteAligned) {
  Bytes stream = image::sectionStream({image::rawSection(Bytes(1, 0xAA)), image::peiDepexSection(Bytes{0x06, 0x08})});
  EXPECT_EQ(find(stream, EFI_SECTION_RAW), 4);
  EXPECT_EQ(find(stream, EFI_SECTION_PEI_DEPEX), 8 + 4) << "a section of size 5 is followed 8 bytes later";
  EXPECT_EQ(find(stream, EFI_SECTION_PE32), -1);
}

// The wanted type is matched before any expansion is considered, so no extraction PPI is needed
// here. The data starts right after the 4-byte common header, and its first 16 bytes are the
// definition GUID.
TEST_F(Sections, AskingForAnEncapsulationReturnsItsOwnData) {
  EFI_GUID definition{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  Bytes stream = image::sectionStream({image::guidDefinedSection(definition, 0, image::rawSection(Bytes(4, 1)))});
  ASSERT_EQ(find(stream, EFI_SECTION_GUID_DEFINED), 4);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(uintptr_t{kStreamAddress + 4}), &definition, 16), 0);
}

// The same stream is searched before and after the PPI is installed, and the two answers swap. The
// inner PE32 section is 20 bytes and the encapsulation 29, so the depex header lies at 32 after
// alignment. Once expanded, the PE32 data is at 9 + 4 = 13.
TEST_F(Sections, CompressionIsExpandedOnceItsPpiExistsAndTheSearchEndsInside) {
  Bytes depex = image::peiDepexSection(Bytes{0x06, 0x08});
  Bytes inner = image::sectionStream({image::pe32Section(Bytes(16, 0x4D))});
  Bytes stream = image::sectionStream({image::uncompressedSection(inner), depex});
  long depex_offset = find(stream, EFI_SECTION_PEI_DEPEX);
  EXPECT_GT(depex_offset, 0) << "without the PPI the compression section is stepped over";
  EXPECT_EQ(find(stream, EFI_SECTION_PE32), -1);

  installDecompress();
  EXPECT_EQ(find(stream, EFI_SECTION_PE32), static_cast<long>(sizeof(EFI_COMPRESSION_SECTION) + 4));
  EXPECT_EQ(find(stream, EFI_SECTION_PEI_DEPEX), -1) << "the search ends inside the expanded section";
}

// An uncompressed compression section costs 9 bytes a level; a stream of
// thousands of them once took one stack frame a level and overran the
// firmware's stack. The search expands PEI_MAX_SECTION_NESTING levels and
// steps over deeper ones, on the board's own stack.
TEST_F(Sections, NestingDeeperThanTheBoundIsSteppedOverOnTheFirmwareStack) {
  installDecompress();
  // Each level wraps the previous stream directly behind a new 9-byte header, without padding.
  // Zero levels would be the bare PE32 section, and 4000 levels make 4000 * 9 + 20 = 36020 bytes.
  auto nested = [](size_t levels) {
    Bytes stream = image::sectionStream({image::pe32Section(Bytes(16, 0x4D))});
    for (size_t level = 0; level < levels; level++) stream = image::uncompressedSection(stream);
    return stream;
  };
  struct Case {
    size_t levels;
    bool found;
  };
  // The first two cases sit on either side of the bound; the third shows that stack use does not
  // grow with the depth of the data.
  for (Case c : {Case{PEI_MAX_SECTION_NESTING, true}, Case{PEI_MAX_SECTION_NESTING + 1, false}, Case{4000, false}}) {
    SCOPED_TRACE(c.levels);
    Bytes stream = nested(c.levels);
    // Neither a valid offset nor the -1 of a failed search, so a run that ends before find()
    // returns cannot pass as "not found".
    long offset = -2;
    board::BootReport report = harness_.board().runAsFirmware([&] { offset = find(stream, EFI_SECTION_PE32); });
    EXPECT_EQ(report.end, board::BootEnd::kReturned);
    // Every expanded level moves the data by one header: two levels would give 2 * 9 + 4 = 22.
    EXPECT_EQ(offset, c.found ? static_cast<long>(c.levels * sizeof(EFI_COMPRESSION_SECTION) + 4) : -1);
    // 0x4000 is 16384 bytes, about 4 bytes a level for the deepest case, so a search that took a
    // frame for each level could not stay below it.
    EXPECT_LT(report.stack_used, 0x4000u);
  }
}

// An extraction PPI that hands out the section's data as the inner stream.
EFI_STATUS EFIAPI PassThroughExtract(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *, const void *section, void **buffer,
                                     UINTN *size, UINT32 *authentication) {
  const auto *bytes = static_cast<const uint8_t *>(section);
  uint16_t data_offset = 0;
  // The inner stream starts where the section says, not at a fixed header size. With a DataOffset
  // of 24 and a section size of 44, the buffer is 24 bytes in and 20 bytes long.
  std::memcpy(&data_offset, bytes + offsetof(EFI_GUID_DEFINED_SECTION, DataOffset), sizeof(data_offset));
  *buffer = const_cast<uint8_t *>(bytes) + data_offset;
  *size = EFI_SIZE24(bytes) - data_offset;
  *authentication = 0;
  return EFI_SUCCESS;
}
const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI kPassThrough = {PassThroughExtract};
// The section under test carries this same GUID as its definition, which is how the search gets
// from the section to the PPI.
EFI_GUID gPassThroughGuid = {0x3C1A7E55, 0x0B2D, 0x4F0E, {0x9D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
EFI_PEI_PPI_DESCRIPTOR gPassThroughDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                 &gPassThroughGuid,
                                                 const_cast<EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *>(&kPassThrough)};

// Flash names the PPI that expands a GUID-defined section. Naming one of
// the firmware's other interfaces (the core's LoadFile PPI, the loaded-image
// PPI) once called its first member as the extraction function; such a
// section is now stepped over like one without a PPI.
TEST(GuidDefinedSections, AreExpandedOnlyThroughExtractionPpis) {
  CoreHarness harness(CoreHarness::Setup::kFirstEntry);  // the core's own PPIs installed
  ASSERT_EQ(PeiInstallPpi(harness.services(), &gPassThroughDescriptor), EFI_SUCCESS);
  // One the platform installs and the firmware only reads: its first member is data.
  static const PEI_INDICATOR_MODE_PPI kMode = {1};
  static EFI_GUID kModeGuid = PEI_INDICATOR_MODE_PPI_GUID;
  // Static, like the GUID and the data it points to, so that the pointers stay valid for as long
  // as the harness uses the descriptor.
  static const EFI_PEI_PPI_DESCRIPTOR kModeDescriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kModeGuid,
      const_cast<PEI_INDICATOR_MODE_PPI *>(&kMode)};
  ASSERT_EQ(PeiInstallPpi(harness.services(), &kModeDescriptor), EFI_SUCCESS);
  struct Case {
    const char *name;
    EFI_GUID definition;
    bool expanded;
  };
  // Each GUID names an interface unrelated to the section except the first, so only that case may
  // have its PPI called.
  const Case cases[] = {
      {"extraction PPI", gPassThroughGuid, true},
      {"LoadFile PPI", EFI_PEI_LOAD_FILE_PPI_GUID, false},
      {"loaded-image PPI", LOADED_IMAGE_PPI_GUID, false},
      {"firmware volume info PPI", EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID, false},
      {"indicator mode PPI", PEI_INDICATOR_MODE_PPI_GUID, false},
  };
  Bytes depex = image::peiDepexSection(Bytes{0x06, 0x08});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes inner = image::sectionStream({image::pe32Section(Bytes(16, 0x4D))});
    Bytes stream = image::sectionStream(
        {image::guidDefinedSection(c.definition, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, inner), depex});
    std::memcpy(reinterpret_cast<void *>(uintptr_t{kStreamAddress}), stream.data(), stream.size());
    // Returns the raw status, since this test is about whether the section was expanded and not
    // about where the data lies.
    auto search = [&](uint8_t type) {
      void *data = nullptr;
      uint32_t authentication = 0;
      return PeiProcessSection(harness.services(), type, reinterpret_cast<void *>(uintptr_t{kStreamAddress}),
                               stream.size(), &data, &authentication);
    };
    // The two searches must give opposite results. A walk that simply stopped at a refused section
    // would fail both, and the depex search would expose it.
    EXPECT_EQ(search(EFI_SECTION_PE32), c.expanded ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(search(EFI_SECTION_PEI_DEPEX), c.expanded ? EFI_NOT_FOUND : EFI_SUCCESS)
        << "an expanded section ends the search; one stepped over does not";
  }
}

struct BrokenStreamCase {
  const char *name;
  Bytes stream;
  size_t length;  // bytes of the stream given to the search
};

class BrokenStreams : public Sections, public testing::WithParamInterface<BrokenStreamCase> {};

// The decompress PPI is installed so that a malformed compression section is not stepped over
// merely for lack of one. find() also checks that the data pointer stays null.
TEST_P(BrokenStreams, EndTheSearchWithNotFound) {
  installDecompress();
  EXPECT_EQ(find(GetParam().stream, EFI_SECTION_PE32, GetParam().length), -1);
}

// Writes the 24-bit little-endian size and then the type, so a case can claim a size that
// disagrees with the bytes behind it: 0x100 becomes 00 01 00.
Bytes header(uint32_t size, uint8_t type) {
  return {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16), type};
}

// Joins the parts without the 4-byte alignment that image::sectionStream gives.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Several cases hide a well-formed PE32 section where a careless walk would land. A size of 3
// rounds up to 4, exactly where that section starts, and the compression case has it right behind
// the 9-byte header, so expanding without a size check would find it. The names become test name
// suffixes and must stay alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenStreams,
    testing::Values(
        // Size 0 does not advance: the walk must stop, not spin.
        BrokenStreamCase{"ZeroSize", concat({header(0, EFI_SECTION_RAW), image::pe32Section(Bytes(8, 1))}), SIZE_MAX},
        BrokenStreamCase{"SizeBelowTheHeader", concat({header(3, EFI_SECTION_RAW), image::pe32Section(Bytes(8, 1))}),
                         SIZE_MAX},
        // The PE32 section claims more bytes than its stream has.
        BrokenStreamCase{"SizePastTheStream", concat({header(0x100, EFI_SECTION_PE32), Bytes(8, 1)}), SIZE_MAX},
        BrokenStreamCase{"CompressionPastTheStream",
                         concat({header(0x100, EFI_SECTION_COMPRESSION), Bytes(5, 0), image::pe32Section(Bytes(8, 1))}),
                         SIZE_MAX},
        BrokenStreamCase{"HeaderCutByTheStreamEnd", image::pe32Section(Bytes(8, 1)), 3},
        BrokenStreamCase{"GuidDefinedTooShortForItsGuid", concat({header(8, EFI_SECTION_GUID_DEFINED), Bytes(4, 0)}),
                         SIZE_MAX}),
    [](const testing::TestParamInfo<BrokenStreamCase> &info) { return std::string(info.param.name); });

}  // namespace
