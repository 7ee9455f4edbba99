#include "core/image_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/section.h"
#include "image/ffs_file.h"
#include "image/image_rebase.h"
#include "image/pe_layout.h"
#include "image/pe_reader.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "image/volume.h"
#include "pe_image.h"
#include "ppi/load_file.h"
#include "scenarios/demo_image.h"
#include "tests/support/core_harness.h"

namespace {

using image::Bytes;
using test::CoreHarness;

constexpr uint32_t kLoadAddress = 0x52000000;    // page-aligned destination in permanent RAM
constexpr uint32_t kVolumeAddress = 0x54000000;  // where volume fixtures lie
// Differs from kLoadAddress, so an image built with the defaults has to be relocated when it is
// loaded there.
constexpr uint64_t kLinkedBase = 0x10000000;

// A small PE32+ image built field by field, so tests can break any field.
// File layout: headers in the first 0x400 bytes, each section's raw data
// after them in order, 0x200-aligned.
struct MiniSection {
  // virtual_size is independent of raw.size(): a larger value asks the loader for a zero-filled
  // tail.
  uint32_t rva;
  uint32_t virtual_size;
  Bytes raw;
  uint32_t characteristics = 0x60000020;  // code, execute, read
};

// The defaults describe an image that loads. Nothing is derived from the sections except their
// count, BaseOfCode and the raw data offsets, so a test that adds or moves a section must keep
// size_of_image and the directories in step itself.
struct MiniPe {
  uint16_t machine = IMAGE_FILE_MACHINE_X64;
  uint16_t magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  uint16_t subsystem = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  uint16_t characteristics = 0x0022;
  // Goes into the DOS header only: build() places the NT headers at 0x40 whatever this says.
  uint32_t e_lfanew = 0x40;
  uint64_t image_base = kLinkedBase;
  uint32_t entry = 0x1010;
  uint32_t size_of_image = 0x3000;
  uint32_t size_of_headers = 0x400;
  uint32_t section_alignment = 0x1000;
  EFI_IMAGE_DATA_DIRECTORY relocations{};
  EFI_IMAGE_DATA_DIRECTORY debug{};
  std::vector<MiniSection> sections = {{0x1000, 0x100, Bytes(0x100, 0x90)}};
  // Raw bytes appended after the sections (records outside any section).
  Bytes trailer;
  // Patches applied to the finished bytes.
  std::function<void(Bytes &)> patch;

  // Raw data is packed in section order. With a first section of 0x100 raw bytes, (0x100 + 0x1FF)
  // & ~0x1FF = 0x200, so the second one starts at 0x400 + 0x200 = 0x600.
  uint32_t rawOffset(size_t index) const {
    uint32_t offset = 0x400;
    for (size_t i = 0; i < index; i++) offset += (sections[i].raw.size() + 0x1FF) & ~0x1FFu;
    return offset;
  }
  uint32_t trailerOffset() const { return rawOffset(sections.size()); }

  Bytes build() const {
    // The buffer starts zeroed, so the alignment gaps between sections and the unused header space
    // read as zero.
    Bytes out(trailerOffset() + trailer.size(), 0);
    EFI_IMAGE_DOS_HEADER dos{};
    dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = e_lfanew;
    std::memcpy(out.data(), &dos, sizeof(dos));
    EFI_IMAGE_NT_HEADERS64 nt{};
    nt.Signature = EFI_IMAGE_NT_SIGNATURE;
    nt.FileHeader.Machine = machine;
    nt.FileHeader.NumberOfSections = static_cast<uint16_t>(sections.size());
    nt.FileHeader.SizeOfOptionalHeader = sizeof(EFI_IMAGE_OPTIONAL_HEADER64);
    nt.FileHeader.Characteristics = characteristics;
    EFI_IMAGE_OPTIONAL_HEADER64 &optional = nt.OptionalHeader;
    optional.Magic = magic;
    optional.AddressOfEntryPoint = entry;
    optional.BaseOfCode = sections.empty() ? 0 : sections[0].rva;
    optional.ImageBase = image_base;
    optional.SectionAlignment = section_alignment;
    optional.FileAlignment = 0x200;
    optional.SizeOfImage = size_of_image;
    optional.SizeOfHeaders = size_of_headers;
    optional.Subsystem = subsystem;
    optional.NumberOfRvaAndSizes = EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES;
    optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = relocations;
    optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG] = debug;
    std::memcpy(out.data() + 0x40, &nt, sizeof(nt));
    for (size_t i = 0; i < sections.size(); i++) {
      EFI_IMAGE_SECTION_HEADER header{};
      std::memcpy(header.Name, ".sect", 5);
      header.VirtualSize = sections[i].virtual_size;
      header.VirtualAddress = sections[i].rva;
      header.SizeOfRawData = static_cast<uint32_t>(sections[i].raw.size());
      // A section without raw data gets a zero pointer instead of the offset where the next
      // section's data begins.
      header.PointerToRawData = sections[i].raw.empty() ? 0 : rawOffset(i);
      header.Characteristics = sections[i].characteristics;
      // The section table follows the NT headers directly. These are 264 bytes long, so the first
      // entry sits at 0x40 + 264, the offset that one of the bad image cases patches.
      std::memcpy(out.data() + 0x40 + sizeof(nt) + i * sizeof(header), &header, sizeof(header));
      std::copy(sections[i].raw.begin(), sections[i].raw.end(), out.begin() + rawOffset(i));
    }
    std::copy(trailer.begin(), trailer.end(), out.begin() + trailerOffset());
    // Runs last, so a patch overrides whatever the fields above have produced, and it may use
    // offsets from rawOffset() and trailerOffset().
    if (patch) patch(out);
    return out;
  }
};

template <typename T>
void put(Bytes &bytes, size_t offset, T value) {
  // Copies byte by byte, so the offset needs no alignment. The buffer is not grown: the value must
  // fit inside it.
  std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

template <typename T>
T get(const uint8_t *at) {
  T value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// A relocation block of one page with the given 16-bit entries.
Bytes relocationBlock(uint32_t page_rva, std::vector<uint16_t> entries, uint32_t size_override = 0) {
  Bytes block(8 + 2 * entries.size());
  put<uint32_t>(block, 0, page_rva);
  // An override falsifies only the size field; the block keeps its real length. Zero cannot be
  // requested this way, since it selects the exact size.
  put<uint32_t>(block, 4, size_override != 0 ? size_override : static_cast<uint32_t>(block.size()));
  // The top four bits of an entry are the relocation type and the low twelve the offset in the
  // page: 0xA018 is type 10 (DIR64) at page offset 0x18.
  for (size_t i = 0; i < entries.size(); i++) put<uint16_t>(block, 8 + 2 * i, entries[i]);
  return block;
}

// An image with a data page at 0x1000 and its relocations at 0x2000.
MiniPe relocatedImage(Bytes data, Bytes relocations) {
  MiniPe pe;
  pe.sections = {{0x1000, static_cast<uint32_t>(data.size()), data},
                 {0x2000, static_cast<uint32_t>(relocations.size()), relocations, 0x42000040}};
  // The directory size is fixed here from the block passed in. A test that later replaces
  // sections[1].raw leaves both this size and the section's virtual size at their old values.
  pe.relocations = {0x2000, static_cast<uint32_t>(relocations.size())};
  return pe;
}

// Runs the three loader operations as LoadFile does, into a destination
// pre-filled with 0xCC, and returns the first failing status.
struct LoadResult {
  // The context is returned on failure too, in the state the last operation left it.
  EFI_STATUS status;
  PEI_IMAGE_CONTEXT context;
};

LoadResult loadImage(const Bytes &bytes, uint64_t address = kLoadAddress, int64_t size_change = 0) {
  // The source only points at the caller's bytes, and the returned context still holds the address
  // of this local, so the reader must not be used through the context after the return.
  PEI_IMAGE_SOURCE source{bytes.data(), bytes.size()};
  PEI_IMAGE_CONTEXT context{};
  context.Reader = PeiImageRead;
  context.ReaderHandle = &source;
  const PEI_IMAGE_LOADER *loader = &gPeiImageLoader;
  EFI_STATUS status = loader->ImageInfo(loader, &context);
  if (status != EFI_SUCCESS) return {status, context};
  // The fill makes bytes the loader did not write recognisable. It covers 0x10000 bytes at
  // kLoadAddress even when a case passes another address.
  std::memset(reinterpret_cast<void *>(uintptr_t{kLoadAddress}), 0xCC, 0x10000);
  context.Address = address;
  // ImageInfo has just set Size to what the image needs, so a change of -1 offers a destination
  // one byte too small.
  context.Size += size_change;
  status = loader->ImageLoad(loader, &context);
  // Relocation works on the copy, so it is attempted only after a successful load.
  if (status == EFI_SUCCESS) status = loader->ImageRelocate(loader, &context);
  return {status, context};
}

// The offset counts from the start of the copy. That equals the RVA for a PE image, but for a TE
// image the RVA must first be reduced by the header shift.
const uint8_t *loaded(uint32_t offset) { return reinterpret_cast<const uint8_t *>(uintptr_t{kLoadAddress} + offset); }

class ImageLoader : public testing::Test {
 protected:
  CoreHarness harness_;
};

TEST_F(ImageLoader, EveryOperationRefusesANullContext) {
  const PEI_IMAGE_LOADER *loader = &gPeiImageLoader;
  EXPECT_EQ(loader->ImageInfo(loader, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(loader->ImageLoad(loader, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(loader->ImageRelocate(loader, nullptr), EFI_INVALID_PARAMETER);
  // Unlike the other three operations, unloading reports success for a null context.
  EXPECT_EQ(loader->ImageUnload(loader, nullptr), EFI_SUCCESS);
}

// The last two members reach loadImage() unchanged. Cases that damage the image itself leave them
// at their defaults.
struct BadImageCase {
  const char *name;
  std::function<void(MiniPe &)> change;
  EFI_STATUS expected;
  uint64_t address = kLoadAddress;
  int64_t size_change = 0;
};

class BadImages : public ImageLoader, public testing::WithParamInterface<BadImageCase> {};

TEST_P(BadImages, GiveTheirDocumentedStatus) {
  // Each case starts from a fresh copy of the same sound image, with one DIR64 entry for RVA
  // 0x1000, so the status can be traced to the case's own change.
  MiniPe pe = relocatedImage(Bytes(0x40, 0), relocationBlock(0x1000, {0xA000}));
  GetParam().change(pe);
  EXPECT_EQ(loadImage(pe.build(), GetParam().address, GetParam().size_change).status, GetParam().expected);
}

// The first case changes nothing and proves the starting image loads. Patches work on file
// offsets: 0x3C is e_lfanew, and 0x40 + 264 + 20 is PointerToRawData of the first section. Range
// cases run against a SizeOfImage of 0x3000: a section at 0x1000 with virtual size 0x2800 would
// end at 0x3800, and an eight-byte fixup at 0x2000 + 0xFFC would end at 0x3004, four bytes too
// far.
const BadImageCase kBadImages[] = {
    {"Sound", [](MiniPe &) {}, EFI_SUCCESS},
    {"NoPeSignature", [](MiniPe &pe) { pe.patch = [](Bytes &b) { b[0x40] = 'X'; }; }, EFI_UNSUPPORTED},
    {"UnknownMachine", [](MiniPe &pe) { pe.machine = 0x1234; }, EFI_UNSUPPORTED},
    {"UnknownMachineAndMagic",
     [](MiniPe &pe) {
       // Both fields are wrong here; the status must be the same as for the unknown machine alone.
       pe.machine = 0x1234;
       pe.magic = 0x999;
     },
     EFI_UNSUPPORTED},
    {"Subsystem2", [](MiniPe &pe) { pe.subsystem = 2; }, EFI_UNSUPPORTED},
    {"ZeroSectionAlignment", [](MiniPe &pe) { pe.section_alignment = 0; }, EFI_UNSUPPORTED},
    {"HeaderOffsetFarOutside", [](MiniPe &pe) { pe.patch = [](Bytes &b) { put<uint32_t>(b, 0x3C, 0x7FFFFFF0); }; },
     EFI_LOAD_ERROR},
    {"HeaderOffsetAtTheEnd",
     [](MiniPe &pe) { pe.patch = [](Bytes &b) { put<uint32_t>(b, 0x3C, static_cast<uint32_t>(b.size() - 8)); }; },
     EFI_LOAD_ERROR},
    {"HeadersLargerThanTheImage", [](MiniPe &pe) { pe.size_of_headers = 0xFFFFFF00; }, EFI_LOAD_ERROR},
    {"SectionBeyondSizeOfImage", [](MiniPe &pe) { pe.sections[0].rva = 0x3000; }, EFI_LOAD_ERROR},
    {"SectionRunningPastSizeOfImage", [](MiniPe &pe) { pe.sections[0].virtual_size = 0x2800; }, EFI_LOAD_ERROR},
    {"RawDataOutsideTheFile",
     [](MiniPe &pe) { pe.patch = [](Bytes &b) { put<uint32_t>(b, 0x40 + 264 + 20, 0x00F00000); }; }, EFI_LOAD_ERROR},
    {"EntryPointOutsideTheImage", [](MiniPe &pe) { pe.entry = 0x90000; }, EFI_LOAD_ERROR},
    {"DestinationTooSmall", [](MiniPe &) {}, EFI_BUFFER_TOO_SMALL, kLoadAddress, -1},
    {"DestinationZero", [](MiniPe &) {}, EFI_INVALID_PARAMETER, 0},
    {"DestinationMisaligned", [](MiniPe &) {}, EFI_INVALID_PARAMETER, kLoadAddress + 0x10},
    {"StrippedNotAtItsLinkedAddress", [](MiniPe &pe) { pe.characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED; },
     EFI_INVALID_PARAMETER},
    {"StrippedRuntimeDriver",
     [](MiniPe &pe) {
       // For a runtime driver the missing relocations give a load error, whereas the boot service
       // driver in the case before gets an invalid parameter for being loaded away from its linked
       // address.
       pe.characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED;
       pe.subsystem = EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
     },
     EFI_LOAD_ERROR},
    {"RelocationTypeHighAdjust",
     [](MiniPe &pe) {
       // 0x4000 is an entry of type 4 (HIGHADJ), which takes the following 16-bit slot as its
       // parameter, hence the second value.
       pe.sections[1].raw = relocationBlock(0x1000, {0x4000, 0x0000});
     },
     EFI_UNSUPPORTED},
    {"RelocationTypeUndefined", [](MiniPe &pe) { pe.sections[1].raw = relocationBlock(0x1000, {0x7000}); },
     EFI_UNSUPPORTED},
    {"RelocationBlockOfSizeZero", [](MiniPe &pe) { pe.sections[1].raw = relocationBlock(0x1000, {0xA000}, 0); },
     EFI_SUCCESS},  // baseline of the next two: size_override 0 means "exact"
    {"RelocationBlockShorterThanItsHeader",
     [](MiniPe &pe) { pe.sections[1].raw = relocationBlock(0x1000, {0xA000}, 4); }, EFI_LOAD_ERROR},
    {"RelocationBlockEndingPastTheImage",
     [](MiniPe &pe) { pe.sections[1].raw = relocationBlock(0x1000, {0xA000}, 0x10000); }, EFI_LOAD_ERROR},
    {"RelocationPageOutsideTheImage", [](MiniPe &pe) { pe.sections[1].raw = relocationBlock(0x8000, {0xA000}); },
     EFI_LOAD_ERROR},
    {"RelocationTargetPastTheImage", [](MiniPe &pe) { pe.sections[1].raw = relocationBlock(0x2000, {0xAFFC}); },
     EFI_LOAD_ERROR},
    {"RelocationDirectoryOutsideTheImage",
     [](MiniPe &pe) {
       // The directory starts inside the image, but 0x2F00 + 0x1000 = 0x3F00 lies beyond
       // SizeOfImage 0x3000.
       pe.relocations = {0x2F00, 0x1000};
     },
     EFI_LOAD_ERROR},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadImages, testing::ValuesIn(kBadImages),
                         [](const testing::TestParamInfo<BadImageCase> &info) { return std::string(info.param.name); });

TEST_F(ImageLoader, RelocationTypesAdjustTheirWidths) {
  // Linked at 0x10000000, loaded at 0x52000000: the adjustment is 0x42000000.
  Bytes data(0x40, 0);
  put<uint16_t>(data, 0x00, 0x1111);              // HIGH: += 0x4200
  put<uint16_t>(data, 0x08, 0x2222);              // LOW: += 0x0000
  put<uint32_t>(data, 0x10, 0x10001234);          // HIGHLOW
  put<uint64_t>(data, 0x18, 0x1000000000005678);  // DIR64
  put<uint32_t>(data, 0x20, 0xAAAAAAAA);          // ABSOLUTE entry points here: untouched
  // One entry for each value above, in the same order: types 1, 2, 3, 10 and 0, with the page
  // offset in the low twelve bits.
  MiniPe pe = relocatedImage(data, relocationBlock(0x1000, {0x1000, 0x2008, 0x3010, 0xA018, 0x0020}));
  LoadResult result = loadImage(pe.build());
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(get<uint16_t>(loaded(0x1000)), 0x1111 + 0x4200);
  EXPECT_EQ(get<uint16_t>(loaded(0x1008)), 0x2222);
  EXPECT_EQ(get<uint32_t>(loaded(0x1010)), 0x52001234u);
  // The 64-bit addition reaches the low half, 0x5678 + 0x42000000 = 0x42005678, and must leave the
  // high half 0x10000000 intact.
  EXPECT_EQ(get<uint64_t>(loaded(0x1018)), 0x1000000042005678ull);
  EXPECT_EQ(get<uint32_t>(loaded(0x1020)), 0xAAAAAAAAu);
  EXPECT_EQ(result.context.Entry, kLoadAddress + 0x1010u);
  // The loaded header names its new base.
  EXPECT_EQ(get<uint64_t>(loaded(0x40 + 24 + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase))), kLoadAddress);
}

TEST_F(ImageLoader, SectionsAreCopiedAndZeroFilledUpToTheirVirtualSize) {
  MiniPe pe;
  // Only 0x200 of the 0x1000 bytes have raw data; the other 0xE00 must be cleared by the loader,
  // since the destination was filled with 0xCC.
  pe.sections = {{0x1000, 0x1000, Bytes(0x200, 0x5A)}};
  LoadResult result = loadImage(pe.build());
  // This image has no relocation directory, yet loads away from its linked base: without the
  // stripped flag that means there is nothing to adjust.
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(std::count(loaded(0x1000), loaded(0x1200), 0x5A), 0x200);
  EXPECT_EQ(std::count(loaded(0x1200), loaded(0x2000), 0x00), 0xE00);
  // This byte is still within SizeOfImage 0x3000 but belongs to no section, so the fill must
  // survive.
  EXPECT_EQ(*loaded(0x2000), 0xCC) << "nothing past the section is written";
}

TEST_F(ImageLoader, UnmappedCodeViewRecordIsPlacedAfterTheLastSection) {
  Bytes record = {'R', 'S', 'D', 'S'};
  // An RSDS record has a 4-byte signature, a 16-byte GUID and a 4-byte age, so the path starts at
  // offset 24. With "module.pdb" and its terminator the record is 35 bytes long.
  record.resize(24, 0x11);
  for (char c : std::string("module.pdb")) record.push_back(static_cast<uint8_t>(c));
  record.push_back(0);
  MiniPe pe;
  // The debug directory lies in the second section; the record only in the file.
  Bytes directory(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY), 0);
  pe.sections = {{0x1000, 0x100, Bytes(0x100, 0x90)}, {0x2000, 0x80, directory, 0x40000040}};
  pe.debug = {0x2000, sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)};
  pe.trailer = record;
  // Both offsets depend on the section list, so they are taken after it is final: the directory is
  // at 0x600 and the record at 0x800.
  uint32_t record_offset = pe.trailerOffset();
  uint32_t directory_offset = pe.rawOffset(1);
  // The entry's RVA field stays zero, so the record can be found through its file offset only. The
  // lambda captures by value and needs nothing from this scope when build() runs it.
  pe.patch = [=](Bytes &b) {
    put<uint32_t>(b, directory_offset + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type), EFI_IMAGE_DEBUG_TYPE_CODEVIEW);
    put<uint32_t>(b, directory_offset + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData),
                  static_cast<uint32_t>(record.size()));
    put<uint32_t>(b, directory_offset + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset), record_offset);
  };
  Bytes bytes = pe.build();

  PEI_IMAGE_SOURCE source{bytes.data(), bytes.size()};
  PEI_IMAGE_CONTEXT info{};
  info.Reader = PeiImageRead;
  info.ReaderHandle = &source;
  ASSERT_EQ(gPeiImageLoader.ImageInfo(&gPeiImageLoader, &info), EFI_SUCCESS);
  // ImageInfo must ask for room for the record as well: 0x3000 + 35 = 0x3023 bytes.
  EXPECT_EQ(info.Size, pe.size_of_image + record.size());
  EXPECT_EQ(info.DebugEntryRva, 0x2000u);

  LoadResult result = loadImage(bytes);
  ASSERT_EQ(result.status, EFI_SUCCESS);
  // Right after the last section: 0x2000 + max(VirtualSize 0x80, SizeOfRawData 0x1C).
  EXPECT_EQ(get<uint32_t>(loaded(0x2000 + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA))), 0x2080u);
  EXPECT_EQ(std::memcmp(loaded(0x2080), record.data(), record.size()), 0);
  EXPECT_EQ(result.context.CodeViewRecord, loaded(0x2080));
}

TEST_F(ImageLoader, TeImagesFollowTheAddressRule) {
  MiniPe pe = relocatedImage(Bytes(0x40, 0), relocationBlock(0x1000, {0xA000}));
  Bytes data = pe.sections[0].raw;
  // A pointer to RVA 0x1008 as linked, stored at RVA 0x1000, where the single DIR64 entry will
  // adjust it.
  put<uint64_t>(data, 0, kLinkedBase + 0x1008);
  pe.sections[0].raw = data;
  Bytes te = image::convertToTe(image::executeInPlaceLayout(pe.build()));
  EFI_TE_IMAGE_HEADER header;
  std::memcpy(&header, te.data(), sizeof(header));
  ASSERT_EQ(header.Signature, EFI_TE_IMAGE_HEADER_SIGNATURE);
  // The conversion drops StrippedSize bytes of headers and puts the 40-byte TE header in their
  // place, so whatever had offset x in the image now has offset x - shift from the TE header.
  const uint32_t shift = header.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);

  PEI_IMAGE_SOURCE source{te.data(), te.size()};
  PEI_IMAGE_CONTEXT info{};
  info.Reader = PeiImageRead;
  info.ReaderHandle = &source;
  ASSERT_EQ(gPeiImageLoader.ImageInfo(&gPeiImageLoader, &info), EFI_SUCCESS);
  EXPECT_TRUE(info.IsTe);
  // The header stands in for the last 40 of the stripped bytes, so its linked address is shift
  // bytes above the image base.
  EXPECT_EQ(info.Address, kLinkedBase + shift) << "the linked place of the TE header";

  LoadResult result = loadImage(te);
  ASSERT_EQ(result.status, EFI_SUCCESS);
  // The copy starts with the TE header, not with RVA 0. The effective image base is therefore
  // kLoadAddress - shift, and the entry point is counted from there.
  EXPECT_EQ(result.context.Entry, kLoadAddress + 0x1010u - shift);
  // RVA 0x1000 lies at header + 0x1000 - StrippedSize + 40, and its pointer
  // was moved by the same amount as the header.
  EXPECT_EQ(get<uint64_t>(loaded(0x1000 - shift)), kLoadAddress - shift + 0x1008u);
  // The header in the copy must name that same effective base, not the address of the header
  // itself.
  EXPECT_EQ(get<uint64_t>(loaded(offsetof(EFI_TE_IMAGE_HEADER, ImageBase))), kLoadAddress - shift);
}

// Relocation and the entry point are read from the headers in the copy,
// so no section may be loaded over them: a TE section mapped at offset 7
// once overwrote the header and sent the entry point below the image.
TEST_F(ImageLoader, NoSectionIsLoadedOverTheHeaders) {
  MiniPe pe = relocatedImage(Bytes(0x40, 0x90), relocationBlock(0x1000, {0xA000}));
  MiniPe over_headers = pe;
  over_headers.sections[0].rva = 0x200;  // inside the 0x400 bytes of headers
  EXPECT_EQ(loadImage(over_headers.build()).status, EFI_LOAD_ERROR);

  Bytes te = image::convertToTe(image::executeInPlaceLayout(pe.build()));
  EFI_TE_IMAGE_HEADER header;
  std::memcpy(&header, te.data(), sizeof(header));
  // The converted image loads before it is tampered with, so the later refusal comes from the
  // moved section.
  ASSERT_EQ(loadImage(te).status, EFI_SUCCESS);
  // The first section now lands at offset 7, and its data is the header
  // from there on with the entry point far away and no relocations: the
  // header the copy would be left with still parses.
  const uint32_t shift = header.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  EFI_IMAGE_SECTION_HEADER first;
  // In a TE image the section table starts right behind the TE header.
  std::memcpy(&first, te.data() + sizeof(EFI_TE_IMAGE_HEADER), sizeof(first));
  EFI_TE_IMAGE_HEADER forged = header;
  forged.AddressOfEntryPoint = 0x80000000;
  forged.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {};
  // PointerToRawData still counts from the start of the original file, so shift is subtracted to
  // find the data here. The forged header is copied from its byte 7 on because the section will
  // land at offset 7, which puts every field back in its place; its 33 bytes fit the section's
  // 0x40.
  std::memcpy(te.data() + first.PointerToRawData - shift, reinterpret_cast<const uint8_t *>(&forged) + 7,
              sizeof(forged) - 7);
  // RVA shift + 7 maps to offset 7 from the start of the TE header.
  first.VirtualAddress = shift + 7;
  std::memcpy(te.data() + sizeof(EFI_TE_IMAGE_HEADER), &first, sizeof(first));
  EXPECT_EQ(loadImage(te).status, EFI_LOAD_ERROR);
}

TEST_F(ImageLoader, RelocationRefusesAnEntryPointOutsideTheImage) {
  MiniPe pe = relocatedImage(Bytes(0x40, 0), relocationBlock(0x1000, {0xA000}));
  LoadResult result = loadImage(pe.build());
  ASSERT_EQ(result.status, EFI_SUCCESS);
  // The header in the copy changed after the load, as a caller of the
  // operations might hand it over.
  const size_t entry_field = 0x40 + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.AddressOfEntryPoint);
  auto *copy = reinterpret_cast<uint8_t *>(uintptr_t{kLoadAddress});
  uint32_t outside = 0x90000;
  std::memcpy(copy + entry_field, &outside, sizeof(outside));
  // The context of the successful load is used again, with SizeOfImage still 0x3000, so only the
  // entry point 0x90000 is out of range.
  EXPECT_EQ(gPeiImageLoader.ImageRelocate(&gPeiImageLoader, &result.context), EFI_LOAD_ERROR);
}

// The real relocation module, loaded by the core and rebased by the image
// tools to the same address, must come out byte for byte the same.
TEST_F(ImageLoader, RealModuleLoadsLikeTheImageToolsRebaseIt) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  ASSERT_TRUE(dir.has_value());
  Bytes in_place = image::executeInPlaceLayout(image::readFile(*dir + "/relocation.efi"));
  for (const Bytes &bytes : {in_place, image::convertToTe(in_place)}) {
    image::PeImage parsed = image::parsePeImage(bytes);
    LoadResult result = loadImage(bytes);
    ASSERT_EQ(result.status, EFI_SUCCESS) << (parsed.is_te ? "TE" : "PE");
    Bytes expected = bytes;
    image::rebaseImage(expected, kLoadAddress);
    for (const image::PeSection &section : parsed.sections) {
      uint32_t length = std::min(section.raw_size, section.virtual_size);
      int64_t offset = parsed.mapFileOffset(section.virtual_address);
      EXPECT_EQ(std::memcmp(loaded(static_cast<uint32_t>(offset)),
                            expected.data() + parsed.mapFileOffset(section.raw_offset), length),
                0)
          << section.name << (parsed.is_te ? " (TE)" : " (PE)");
    }
  }
}

// LoadFile over files of a volume in RAM: which section, in place or copied.
class LoadFileTest : public testing::Test {
 protected:
  // HOB list with 16 MiB of free memory, so page allocations succeed.
  LoadFileTest() : harness_(0x51000000, 0x01000000) { harness_.core()->ImageLoader = &gPeiImageLoader; }

  // Builds a volume at kVolumeAddress and returns its files' handles.
  std::vector<EFI_PEI_FILE_HANDLE> place(std::vector<image::FfsFile> files) {
    image::Volume volume;
    volume.files = std::move(files);
    // The volume is built for the address it is copied to, because files marked for rebasing get
    // their images linked to where they will lie.
    Bytes bytes = image::buildVolume(volume, kVolumeAddress);
    std::memcpy(reinterpret_cast<void *>(uintptr_t{kVolumeAddress}), bytes.data(), bytes.size());
    std::vector<EFI_PEI_FILE_HANDLE> handles;
    uint32_t offset = image::firstFileOffset(volume);
    for (size_t i = 0; i < volume.files.size(); i++) {
      // Pad files may sit between; find each file by name.
      for (uint32_t at = offset; at + 24 <= bytes.size(); at += 8) {
        // The name GUID is the first field of a file header and files start at multiples of eight,
        // so comparing 16 bytes at each step finds the header, whose address is the file handle.
        if (std::memcmp(bytes.data() + at, &volume.files[i].name, sizeof(EFI_GUID)) == 0) {
          handles.push_back(reinterpret_cast<EFI_PEI_FILE_HANDLE>(uintptr_t{kVolumeAddress} + at));
          // The search continues behind this 24-byte header, which relies on the files keeping
          // their order in the volume. A file that is not found adds no handle and shifts the
          // later indices.
          offset = at + 24;
          break;
        }
      }
    }
    return handles;
  }

  // The zero defaults let a test see that a failed load has left an output unset.
  struct Loaded {
    EFI_STATUS status;
    EFI_PHYSICAL_ADDRESS address = 0, entry = 0;
    uint64_t size = 0;
  };

  Loaded loadFile(EFI_PEI_FILE_HANDLE file) {
    auto *ppi = static_cast<const EFI_PEI_LOAD_FILE_PPI *>(gPeiLoadFileDescriptor.Ppi);
    Loaded result{};
    // Starts at a nonzero value, so the check below passes only if LoadFile writes the zero
    // itself, on failing loads too.
    UINT32 authentication = 7;
    result.status = ppi->LoadFile(ppi, file, &result.address, &result.size, &result.entry, &authentication);
    EXPECT_EQ(authentication, 0u);
    return result;
  }

  // Address of the file's image data.
  uint64_t dataOf(EFI_PEI_FILE_HANDLE file) {
    void *data = nullptr;
    // TE is asked for first, the same preference LoadFile has when a file holds both kinds.
    if (PeiFfsFindSectionData(harness_.services(), EFI_SECTION_TE, file, &data) != EFI_SUCCESS) {
      EXPECT_EQ(PeiFfsFindSectionData(harness_.services(), EFI_SECTION_PE32, file, &data), EFI_SUCCESS);
    }
    return reinterpret_cast<uintptr_t>(data);
  }

  Bytes module() {
    std::optional<std::string> dir = scenarios::sampleModuleDir();
    EXPECT_TRUE(dir.has_value());
    return image::executeInPlaceLayout(image::readFile(*dir + "/relocation.efi"));
  }

  image::FfsFile peim(uint8_t name, Bytes body, bool rebase = true) {
    image::FfsFile file;
    // The number makes the name unique within a volume, which place() needs to tell the files
    // apart.
    file.name = EFI_GUID{0x7C000000u + name, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    file.type = EFI_FV_FILETYPE_PEIM;
    file.body = std::move(body);
    file.image_alignment = 64;
    // With false the image keeps its original linked address, so it does not match its place in
    // the volume.
    file.rebase = rebase;
    return file;
  }

  CoreHarness harness_;
};

TEST_F(LoadFileTest, FileWithBothTeAndPe32SectionsLoadsFromTheTeSection) {
  Bytes pe = module();
  // The PE32 section comes first, so picking the first image section found would fail this test.
  auto files =
      place({peim(1, image::sectionStream({image::pe32Section(pe), image::teSection(image::convertToTe(pe))}))});
  Loaded result = loadFile(files[0]);
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EFI_TE_IMAGE_HEADER header;
  std::memcpy(&header, reinterpret_cast<void *>(uintptr_t{result.address}), sizeof(header));
  EXPECT_EQ(header.Signature, EFI_TE_IMAGE_HEADER_SIGNATURE) << "in place at the TE header";
  // In place the size is the TE section's data, and the entry follows the TE rule.
  EXPECT_EQ(result.size, PeiSectionDataSize(reinterpret_cast<void *>(uintptr_t{result.address})));
  // The entry RVA counts from the original image start, which lies StrippedSize - 40 bytes below
  // the TE header.
  EXPECT_EQ(result.entry, result.address + header.AddressOfEntryPoint - header.StrippedSize + sizeof(header));
}

TEST_F(LoadFileTest, FileWithoutAnImageSectionIsNotFound) {
  image::FfsFile file = peim(1, image::sectionStream({image::rawSection(Bytes(16, 1))}));
  file.image_alignment = 0;
  auto files = place({file});
  EXPECT_EQ(loadFile(files[0]).status, EFI_NOT_FOUND);
}

TEST_F(LoadFileTest, UnsupportedMachineIsRefused) {
  Bytes pe = module();
  image::PeImage parsed = image::parsePeImage(pe);
  // The machine field follows the four-byte PE signature.
  put<uint16_t>(pe, parsed.pe_offset + 4, 0x01C0);  // ARM
  auto files = place({peim(1, image::pe32Section(pe), false)});
  EXPECT_EQ(loadFile(files[0]).status, EFI_UNSUPPORTED);
}

TEST_F(LoadFileTest, BeforeMemoryAnImageLinkedElsewhereRunsInPlaceUnrelocated) {
  Bytes pe = module();
  image::PeImage parsed = image::parsePeImage(pe);
  // MemoryInstalled is not set here, so there is nowhere to copy the image and it has to run where
  // it lies.
  auto files = place({peim(1, image::pe32Section(pe), /*rebase=*/false)});
  Loaded result = loadFile(files[0]);
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.address, dataOf(files[0]));
  EXPECT_EQ(result.entry, dataOf(files[0]) + parsed.entry_rva);
  EXPECT_EQ(result.size, parsed.size_of_image);
  uint64_t linked_base;
  std::memcpy(&linked_base, reinterpret_cast<void *>(uintptr_t{dataOf(files[0]) + parsed.image_base_offset}), 8);
  EXPECT_EQ(linked_base, parsed.image_base) << "nothing was relocated";
}

TEST_F(LoadFileTest, AfterMemoryEveryImageIsCopiedToFreshPages) {
  Bytes pe = module();
  auto files = place({peim(1, image::pe32Section(pe)), peim(2, image::teSection(image::convertToTe(pe)))});
  // This flag alone changes the outcome: the same rebased files could run in place before it was
  // set.
  harness_.core()->MemoryInstalled = TRUE;
  for (EFI_PEI_FILE_HANDLE file : files) {
    Loaded result = loadFile(file);
    ASSERT_EQ(result.status, EFI_SUCCESS);
    EXPECT_EQ(result.address % 4096, 0u);
    EXPECT_GE(result.address, 0x51000000u);
    // The bounds are the 16 MiB range given to the harness, so the pages came from its free memory
    // and not from the volume at 0x54000000.
    EXPECT_LT(result.address, 0x52000000u);
    EXPECT_GT(result.entry, result.address);
    EXPECT_LT(result.entry, result.address + result.size);
  }
  // Copying goes through a reader that the core keeps in allocated memory and remembers here.
  EXPECT_NE(harness_.core()->InMemoryReader, nullptr);
}

TEST_F(LoadFileTest, S3ResumeRunsTeAndImagesLinkedHereInPlaceAndCopiesTheRest) {
  Bytes pe = module();
  auto files = place({peim(1, image::teSection(image::convertToTe(pe))), peim(2, image::pe32Section(pe)),
                      peim(3, image::pe32Section(pe), /*rebase=*/false)});
  harness_.core()->MemoryInstalled = TRUE;
  // LoadFile takes the boot mode from the PHIT, so writing the field is enough to simulate a
  // resume.
  harness_.phit()->BootMode = BOOT_ON_S3_RESUME;
  EXPECT_EQ(loadFile(files[0]).address, dataOf(files[0]));
  EXPECT_EQ(loadFile(files[1]).address, dataOf(files[1]));
  // The third file is a PE32 image still linked elsewhere, the one kind in this volume that cannot
  // stay in place.
  Loaded copied = loadFile(files[2]);
  ASSERT_EQ(copied.status, EFI_SUCCESS);
  EXPECT_NE(copied.address, dataOf(files[2]));
  EXPECT_EQ(copied.address % 4096, 0u);
}

TEST_F(LoadFileTest, FailedPageAllocationFailsTheLoad) {
  Bytes pe = module();
  auto files = place({peim(1, image::pe32Section(pe))});
  harness_.core()->MemoryInstalled = TRUE;
  // Leave less than the image's pages, but enough for the reader's page.
  harness_.phit()->EfiFreeMemoryTop = harness_.phit()->EfiFreeMemoryBottom + 0x1800;
  Loaded result = loadFile(files[0]);
  EXPECT_EQ(result.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(result.entry, 0u) << "never the linked address";
  // Without even the reader's page.
  harness_.core()->InMemoryReader = nullptr;
  harness_.phit()->EfiFreeMemoryTop = harness_.phit()->EfiFreeMemoryBottom + 0x10;
  EXPECT_EQ(loadFile(files[0]).status, EFI_OUT_OF_RESOURCES);
}

}  // namespace

namespace {

// A linker's own layout: sections at other offsets in the file than in
// memory. Run in place, its code would run data.
TEST_F(LoadFileTest, AnImageLaidOutOtherwiseThanInMemoryIsNeverRunInPlace) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  ASSERT_TRUE(dir.has_value());
  Bytes packed = image::readFile(*dir + "/fault_packed.efi");
  auto files =
      place({peim(1, image::pe32Section(packed), false), peim(2, image::teSection(image::convertToTe(packed)), false),
             peim(3, image::pe32Section(module()))});
  for (size_t i = 0; i < 2; i++) {
    Loaded refused = loadFile(files[i]);
    EXPECT_EQ(refused.status, EFI_NOT_READY) << "before memory: file " << i;
    EXPECT_EQ(refused.entry, 0u);
  }
  Loaded in_place = loadFile(files[2]);
  EXPECT_EQ(in_place.status, EFI_SUCCESS) << "laid out as in memory";
  EXPECT_EQ(in_place.address, dataOf(files[2]));

  // Once memory exists it is copied, even where images otherwise run in
  // place: TE images under S3 resume.
  harness_.core()->MemoryInstalled = TRUE;
  harness_.phit()->BootMode = BOOT_ON_S3_RESUME;
  for (size_t i = 0; i < 2; i++) {
    Loaded copied = loadFile(files[i]);
    ASSERT_EQ(copied.status, EFI_SUCCESS);
    EXPECT_NE(copied.address, dataOf(files[i]));
    EXPECT_EQ(copied.address % 4096, 0u);
    EXPECT_GT(copied.entry, copied.address);
    EXPECT_LT(copied.entry, copied.address + copied.size);
  }
}

}  // namespace
