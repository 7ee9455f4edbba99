#include "core/section.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/ppi_database.h"
#include "image/section.h"
#include "pi_firmware_volume.h"
#include "ppi/decompress.h"
#include "tests/support/core_harness.h"

namespace {

using image::Bytes;
using test::CoreHarness;

constexpr uint32_t kStreamAddress = 0x54000000;

// A decompress PPI for compression type 0: the stream follows the header.
EFI_STATUS EFIAPI StoredDecompress(const EFI_PEI_DECOMPRESS_PPI *, const void *section, void **buffer, UINTN *size) {
  const auto *header = static_cast<const uint8_t *>(section);
  *buffer = const_cast<uint8_t *>(header) + sizeof(EFI_COMPRESSION_SECTION);
  *size = EFI_SIZE24(header) - sizeof(EFI_COMPRESSION_SECTION);
  return EFI_SUCCESS;
}
const EFI_PEI_DECOMPRESS_PPI kDecompress = {StoredDecompress};
EFI_GUID gDecompressGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
EFI_PEI_PPI_DESCRIPTOR gDecompressDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &gDecompressGuid, const_cast<EFI_PEI_DECOMPRESS_PPI *>(&kDecompress)};

class Sections : public testing::Test {
 protected:
  // Copies a stream into board memory and searches it for a type; returns
  // the offset of the data found, or -1.
  long find(const Bytes &stream, uint8_t type, size_t length = SIZE_MAX) {
    std::memcpy(reinterpret_cast<void *>(uintptr_t{kStreamAddress}), stream.data(), stream.size());
    void *data = nullptr;
    uint32_t authentication = 0;
    EFI_STATUS status =
        PeiProcessSection(harness_.services(), type, reinterpret_cast<void *>(uintptr_t{kStreamAddress}),
                          std::min(length, stream.size()), &data, &authentication);
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      EXPECT_EQ(data, nullptr);
      return -1;
    }
    return static_cast<long>(reinterpret_cast<uintptr_t>(data) - kStreamAddress);
  }
  void installDecompress() { ASSERT_EQ(PeiInstallPpi(harness_.services(), &gDecompressDescriptor), EFI_SUCCESS); }

  CoreHarness harness_;
};

TEST_F(Sections, SectionsFollowEachOtherFourByteAligned) {
  Bytes stream = image::sectionStream({image::rawSection(Bytes(1, 0xAA)), image::peiDepexSection(Bytes{0x06, 0x08})});
  EXPECT_EQ(find(stream, EFI_SECTION_RAW), 4);
  EXPECT_EQ(find(stream, EFI_SECTION_PEI_DEPEX), 8 + 4) << "a section of size 5 is followed 8 bytes later";
  EXPECT_EQ(find(stream, EFI_SECTION_PE32), -1);
}

TEST_F(Sections, AskingForAnEncapsulationReturnsItsOwnData) {
  EFI_GUID definition{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  Bytes stream = image::sectionStream({image::guidDefinedSection(definition, 0, image::rawSection(Bytes(4, 1)))});
  ASSERT_EQ(find(stream, EFI_SECTION_GUID_DEFINED), 4);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(uintptr_t{kStreamAddress + 4}), &definition, 16), 0);
}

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

struct BrokenStreamCase {
  const char *name;
  Bytes stream;
  size_t length;  // bytes of the stream given to the search
};

class BrokenStreams : public Sections, public testing::WithParamInterface<BrokenStreamCase> {};

TEST_P(BrokenStreams, EndTheSearchWithNotFound) {
  installDecompress();
  EXPECT_EQ(find(GetParam().stream, EFI_SECTION_PE32, GetParam().length), -1);
}

Bytes header(uint32_t size, uint8_t type) {
  return {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16), type};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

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
