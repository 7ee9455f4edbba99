/*
 * Calls the firmware's decompress PPI on compression sections and checks status, output and the
 * effect on the core's memory. Most tests install permanent memory first, copy the section to RAM
 * outside it and call the PPI directly. The handoff table's free range is the main witness: output
 * pages lower its top, and the HOB recording them raises its bottom. Scratch memory is borrowed
 * from what lies between and leaves no trace in either bound. Comparing the bounds before and
 * after therefore shows how far a call got.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory_services.h"
#include "core/ppi_database.h"
#include "decompress/decompress.h"
#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "image/section.h"
#include "tests/decompress/sample_data.h"
#include "tests/support/core_harness.h"

namespace {

using test::CoreHarness;

constexpr uint64_t kMemoryBase = board::kPermanentRamBase;
// 64 MiB, so the sections at 0x5000000 start 16 MiB above the end of the installed range.
constexpr uint64_t kMemoryLength = 0x4000000;
// Sections are placed in RAM outside the installed range, where nothing
// the core does can reach them.
constexpr uint32_t kSectionAddress = board::kPermanentRamBase + 0x5000000;

constexpr EFI_GUID kDecompressGuid = EFI_PEI_DECOMPRESS_PPI_GUID;

// A core with permanent memory installed, so pages can be allocated.
class DecompressPpi : public testing::Test {
 protected:
  // Has to come before any decompression that needs output pages, which cannot be allocated until
  // permanent memory is installed.
  void SetUp() override {
    ASSERT_EQ(PeiInstallPeiMemory(harness_.services(), kMemoryBase, kMemoryLength), EFI_SUCCESS);
  }

  // Every section goes to the same address, so a later call overwrites the earlier section and any
  // type 0 buffer that points into it.
  const void *place(const std::vector<uint8_t> &section) {
    auto *at = reinterpret_cast<uint8_t *>(uintptr_t{kSectionAddress});
    std::memcpy(at, section.data(), section.size());
    return at;
  }

  // Goes straight to the PPI structure, so these tests do not depend on the install hook having
  // run.
  EFI_STATUS decompress(const std::vector<uint8_t> &section, void **buffer, UINTN *size) {
    return gDecompressPpi.Decompress(&gDecompressPpi, place(section), buffer, size);
  }

  EFI_HOB_HANDOFF_INFO_TABLE *phit() const { return harness_.phit(); }

  CoreHarness harness_;
};

// Both variants produce the same section type byte, so the section header does not tell the
// decoder which one was used.
std::vector<uint8_t> standardSection(const std::vector<uint8_t> &data, image::compress::StandardVariant variant =
                                                                           image::compress::StandardVariant::kTiano) {
  return image::compressedSection(EFI_STANDARD_COMPRESSION, data, image::compress::standardEncoder(variant));
}

std::vector<uint8_t> lzmaSection(const std::vector<uint8_t> &data) {
  return image::compressedSection(EFI_CUSTOMIZED_COMPRESSION, data, image::compress::lzmaEncoder());
}

// The end pointer refers to the end-of-list HOB, and the newest HOB lies directly before it. The
// cast is right only if that one is a memory allocation HOB, so callers check its type.
const EFI_HOB_MEMORY_ALLOCATION *lastAllocationHob(const EFI_HOB_HANDOFF_INFO_TABLE *phit) {
  return reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(
      static_cast<uintptr_t>(phit->EfiEndOfHobList - sizeof(EFI_HOB_MEMORY_ALLOCATION)));
}

// The lookup beforehand shows that the hook, and not the harness, provides the PPI. The flags
// 0x80000010 are the PPI bit 0x10 with the terminate bit.
TEST(DecompressInstallHook, InstallsThePpi) {
  CoreHarness harness;
  EXPECT_EQ(PeiLocateFirstPpi(harness.services(), &kDecompressGuid), nullptr);
  ASSERT_EQ(DecompressInstallHook(nullptr, harness.services()), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  void *ppi = nullptr;
  ASSERT_EQ(PeiLocatePpi(harness.services(), &kDecompressGuid, 0, &descriptor, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &gDecompressPpi);
  EXPECT_EQ(descriptor->Flags, 0x80000010u);
}

// Uses a bare harness instead of the fixture, because the fixture would already have installed
// permanent memory. The section itself is valid, so the page allocation is the first thing to
// fail.
TEST(DecompressInstallHook, DecompressionBeforePermanentMemoryFailsAtThePages) {
  CoreHarness harness;
  std::vector<uint8_t> section = standardSection(sample::text(100));
  void *buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(gDecompressPpi.Decompress(&gDecompressPpi, section.data(), &buffer, &size), EFI_NOT_AVAILABLE_YET);
}

TEST_F(DecompressPpi, MissingOutputsAndShortSectionsAreInvalid) {
  std::vector<uint8_t> section = standardSection(sample::text(100));
  void *buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(gDecompressPpi.Decompress(&gDecompressPpi, place(section), nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gDecompressPpi.Decompress(&gDecompressPpi, place(section), &buffer, nullptr), EFI_INVALID_PARAMETER);
  // A size below the 9-byte header would give a negative data length.
  std::vector<uint8_t> short_section = {8, 0, 0, EFI_SECTION_COMPRESSION, 0, 0, 0, 0, EFI_STANDARD_COMPRESSION};
  // All nine header bytes are present and the type is valid; only the size field is wrong, and 8 -
  // 9 would be -1.
  EXPECT_EQ(decompress(short_section, &buffer, &size), EFI_INVALID_PARAMETER);
}

// A 50-byte text gives a 54-byte raw section and a 63-byte compression section, so the result is
// 54 bytes starting 9 bytes in.
TEST_F(DecompressPpi, TypeZeroPointsIntoTheSectionWithoutCopying) {
  std::vector<uint8_t> stream = image::rawSection(sample::text(50));
  std::vector<uint8_t> section = image::uncompressedSection(stream);
  uint64_t free_top = phit()->EfiFreeMemoryTop;
  void *buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(decompress(section, &buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer), kSectionAddress + 9u);
  EXPECT_EQ(size, section.size() - 9);
  EXPECT_EQ(phit()->EfiFreeMemoryTop, free_top) << "no pages for uncompressed data";
}

TEST_F(DecompressPpi, OtherTypesAreUnsupported) {
  for (uint8_t type : {uint8_t{3}, uint8_t{0xFF}}) {
    std::vector<uint8_t> section = image::compressionSection(type, 4, std::vector<uint8_t>(20, 0));
    void *buffer = nullptr;
    UINTN size = 0;
    // The conversion to int makes a failure print the type as a number and not as a character.
    EXPECT_EQ(decompress(section, &buffer, &size), EFI_UNSUPPORTED) << int{type};
  }
}

// The expected count is size / 4096 + 1: 4095 gives 1, 4096 gives 2 and 0 still gives 1.
struct PagesCase {
  uint32_t size;
  uint64_t pages;
};

class OutputPages : public DecompressPpi, public testing::WithParamInterface<std::tuple<PagesCase, uint8_t>> {};

// Always one page more than the whole pages of the output, including for
// an exact multiple of 4096 and for an empty output.
TEST_P(OutputPages, AreOneMoreThanTheWholePages) {
  auto [c, type] = GetParam();
  std::vector<uint8_t> data = sample::codeLike(c.size);
  std::vector<uint8_t> section = type == EFI_STANDARD_COMPRESSION ? standardSection(data) : lzmaSection(data);
  uint64_t free_top = phit()->EfiFreeMemoryTop;
  void *buffer = nullptr;
  // Starts as a value no case expects, so the empty output passes only if the call really stores
  // 0.
  UINTN size = 1234;
  ASSERT_EQ(decompress(section, &buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(size, c.size);
  // Pages come off the top of free memory, so the new top is also the address of the buffer.
  EXPECT_EQ(phit()->EfiFreeMemoryTop, free_top - c.pages * 4096);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer), phit()->EfiFreeMemoryTop);
  // The HOB must cover the whole allocation, including the extra page, and not just the bytes of
  // output.
  const EFI_HOB_MEMORY_ALLOCATION *hob = lastAllocationHob(phit());
  EXPECT_EQ(hob->Header.HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_EQ(hob->AllocDescriptor.MemoryBaseAddress, reinterpret_cast<uintptr_t>(buffer));
  EXPECT_EQ(hob->AllocDescriptor.MemoryLength, c.pages * 4096);
  EXPECT_EQ(hob->AllocDescriptor.MemoryType, EfiBootServicesCode);
  // The data pointer of an empty vector may be null, which memcmp does not accept even for a
  // length of 0.
  if (!data.empty()) {
    EXPECT_EQ(std::memcmp(buffer, data.data(), data.size()), 0);
  }
}

// Every size runs with both algorithms, because the page count must not depend on which one
// decodes.
INSTANTIATE_TEST_SUITE_P(Sizes, OutputPages,
                         testing::Combine(testing::Values(PagesCase{0, 1}, PagesCase{1, 1}, PagesCase{4095, 1},
                                                          PagesCase{4096, 2}, PagesCase{8192, 3}),
                                          testing::Values(EFI_STANDARD_COMPRESSION, EFI_CUSTOMIZED_COMPRESSION)));

TEST_F(DecompressPpi, DataMadeWithTheFourBitWidthExpands) {
  std::vector<uint8_t> data = sample::mixed(100000);
  void *buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(decompress(standardSection(data, image::compress::StandardVariant::kEfi), &buffer, &size), EFI_SUCCESS);
  ASSERT_EQ(size, data.size());
  EXPECT_EQ(std::memcmp(buffer, data.data(), data.size()), 0);
}

TEST_F(DecompressPpi, HeaderErrorsOfTheAlgorithms) {
  std::vector<uint8_t> encoded = image::compress::encodeStandard(sample::text(1000));
  // The first header field counts the bytes after the 8-byte header. For 508 encoded bytes it
  // would be 500, and this stores 501.
  uint32_t too_long = static_cast<uint32_t>(encoded.size() - 8 + 1);
  std::memcpy(encoded.data(), &too_long, 4);  // one byte more than the section holds
  std::vector<uint8_t> lzma_header_only(13, 0);
  lzma_header_only[0] = 0x5D;
  std::vector<uint8_t> lzma_all_ones = image::compress::encodeLzma(sample::text(1000));
  // Overwrites the 64-bit original size, which follows the 5 property bytes, and leaves the rest
  // of the stream as encoded.
  std::memset(lzma_all_ones.data() + 5, 0xFF, 8);
  // pages_taken separates errors found while reading the header from those found by the decoder.
  // Only the oversized compressed size gets past the first stage, so its pages are already gone
  // when the call fails.
  struct {
    const char *name;
    std::vector<uint8_t> section;
    EFI_STATUS status;
    bool pages_taken;
  } const kCases[] = {
      {"CompressedSizeBeyondTheSection", image::compressionSection(EFI_STANDARD_COMPRESSION, 1000, encoded),
       EFI_INVALID_PARAMETER, true},
      {"StandardHeaderCutShort", image::compressionSection(EFI_STANDARD_COMPRESSION, 0, std::vector<uint8_t>(7, 0)),
       EFI_INVALID_PARAMETER, false},
      {"LzmaOfExactlyThirteenBytes", image::compressionSection(EFI_CUSTOMIZED_COMPRESSION, 0, lzma_header_only),
       EFI_INVALID_PARAMETER, false},
      // GetInfo yields 0xFFFFFFFF; the page allocation fails and its status is returned.
      {"LzmaSizeAllOnes", image::compressionSection(EFI_CUSTOMIZED_COMPRESSION, 1000, lzma_all_ones),
       EFI_OUT_OF_RESOURCES, false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // Read again for each case, since an earlier case may have kept its pages and lowered the top.
    uint64_t free_top = phit()->EfiFreeMemoryTop;
    void *buffer = nullptr;
    UINTN size = 0;
    EXPECT_EQ(decompress(c.section, &buffer, &size), c.status);
    EXPECT_EQ(phit()->EfiFreeMemoryTop != free_top, c.pages_taken);
  }
}

// An AllocatePages that leaves exactly kFreeAfterPages bytes of free heap.
uint64_t gFreeAfterPages = 0;

// Performs the real allocation first, so the pages and their HOB exist, and then moves the top
// down. The bottom is read afterwards and already includes the new HOB, which makes the remaining
// heap exact to the byte.
EFI_STATUS EFIAPI AllocatePagesLeavingFree(CONST EFI_PEI_SERVICES **services, EFI_MEMORY_TYPE type, UINTN pages,
                                           EFI_PHYSICAL_ADDRESS *memory) {
  EFI_STATUS status = PeiAllocatePages(services, type, pages, memory);
  EFI_HOB_HANDOFF_INFO_TABLE *phit = PeiCorePrivateFromServices(services)->HobList;
  phit->EfiFreeMemoryTop = phit->EfiFreeMemoryBottom + gFreeAfterPages;
  return status;
}

struct FreeHeapCase {
  uint8_t type;
  uint64_t free;
  EFI_STATUS status;
};

class FreeHeap : public DecompressPpi, public testing::WithParamInterface<FreeHeapCase> {};

// The scratch is the free heap after the output pages; too little of it
// fails before any decoding, and the heap is never allocated from.
TEST_P(FreeHeap, MustHoldTheScratch) {
  // Replaces the entry in this harness's own service table, which is how the decompress code
  // reaches the allocation.
  harness_.core()->ServicesTable.AllocatePages = AllocatePagesLeavingFree;
  gFreeAfterPages = GetParam().free;
  std::vector<uint8_t> data = sample::text(2000);
  std::vector<uint8_t> section =
      GetParam().type == EFI_STANDARD_COMPRESSION ? standardSection(data) : lzmaSection(data);
  void *buffer = nullptr;
  UINTN size = 0;
  uint8_t *pages_start = nullptr;
  uint8_t *scratch = nullptr;
  // The pages and the free heap are painted to see whether decoding started.
  {
    // Predicts where the output will be: 2000 bytes need one page, the one just below the
    // page-aligned top.
    EFI_PHYSICAL_ADDRESS top = phit()->EfiFreeMemoryTop & ~uint64_t{0xFFF};
    pages_start = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(top - 4096));
    std::memset(pages_start, 0xEE, 4096);
    // The scratch begins after the HOB that the page allocation adds, and that HOB is 48 bytes
    // long.
    scratch = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(phit()->EfiFreeMemoryBottom + 48));
    std::memset(scratch, 0xDD, 1024);
  }
  uint64_t bottom_before = phit()->EfiFreeMemoryBottom;
  EXPECT_EQ(decompress(section, &buffer, &size), GetParam().status);
  EXPECT_EQ(phit()->EfiFreeMemoryBottom, bottom_before + sizeof(EFI_HOB_MEMORY_ALLOCATION))
      << "only the pages' HOB is added; the scratch is borrowed";
  // On failure both painted areas must be untouched, which proves that the size check comes before
  // any write.
  if (GetParam().status == EFI_OUT_OF_RESOURCES) {
    EXPECT_EQ(pages_start[0], 0xEE) << "the output was written";
    EXPECT_EQ(scratch[0], 0xDD) << "the scratch was cleared or used";
  } else {
    EXPECT_EQ(std::memcmp(buffer, data.data(), data.size()), 0);
  }
}

// Each algorithm is tried one byte below its need and exactly at it: 13368 bytes for the standard
// one and 64 KiB for LZMA at this output size.
INSTANTIATE_TEST_SUITE_P(Sizes, FreeHeap,
                         testing::Values(FreeHeapCase{EFI_STANDARD_COMPRESSION, 13367, EFI_OUT_OF_RESOURCES},
                                         FreeHeapCase{EFI_STANDARD_COMPRESSION, 13368, EFI_SUCCESS},
                                         FreeHeapCase{EFI_CUSTOMIZED_COMPRESSION, 65535, EFI_OUT_OF_RESOURCES},
                                         FreeHeapCase{EFI_CUSTOMIZED_COMPRESSION, 65536, EFI_SUCCESS}));

// A section of megabytes, with a dictionary far beyond the 64 KiB minimum.
TEST_F(DecompressPpi, LargeLzmaSectionBorrowsItsDictionaryFromTheFreeHeap) {
  // 3 MiB of output, which takes 768 + 1 pages.
  std::vector<uint8_t> data = sample::mixed(3u << 20);
  std::vector<uint8_t> section = lzmaSection(data);
  uint64_t bottom_before = phit()->EfiFreeMemoryBottom;
  void *buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(decompress(section, &buffer, &size), EFI_SUCCESS);
  ASSERT_EQ(size, data.size());
  EXPECT_EQ(std::memcmp(buffer, data.data(), data.size()), 0);
  // However large the dictionary, the bottom moves by a single HOB, so the borrowed heap is free
  // again for the next caller.
  EXPECT_EQ(phit()->EfiFreeMemoryBottom, bottom_before + sizeof(EFI_HOB_MEMORY_ALLOCATION));
}

}  // namespace
