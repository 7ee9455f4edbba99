// libFuzzer harness: one PE32, PE32+ or TE image read by both readers, the
// core's loader (its header view and ImageInfo) and the image tools'
// parsePeImage and findCodeView, which peisim's fault reports and debug
// file matching use. Where both accept the image they must agree on its
// kind, machine, subsystem, linked address, entry point, section table and
// CodeView entry, and a copy the loader makes must hold each section's
// bytes where the tools say they lie.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "core/image_header.h"
#include "core/image_loader.h"
#include "core/image_operations.h"
#include "fuzz/support/guarded_bytes.h"
#include "image/pe_reader.h"
#include "pe_image.h"

namespace {

constexpr size_t kMaxImage = 1u << 20;
constexpr uint64_t kMaxLoad = 8u << 20;
constexpr uint32_t kTeHeaderSize = sizeof(EFI_TE_IMAGE_HEADER);

void require(bool holds) {
  if (!holds) __builtin_trap();
}

std::optional<image::PeImage> toolReading(const uint8_t *data, size_t size) {
  try {
    return image::parsePeImage(image::ByteView(data, size));
  } catch (const image::ImageError &) {
    return std::nullopt;
  }
}

// An RVA's offset from the image's first byte, as the tools map it.
uint64_t toolOffset(const image::PeImage &pe, uint32_t rva) {
  return pe.is_te ? uint64_t{rva} + kTeHeaderSize - pe.stripped_size : rva;
}

void compareHeaders(const uint8_t *data, size_t size, const PE_HEADER_VIEW &view, const image::PeImage &pe) {
  require(pe.is_te == (view.IsTe != FALSE) && pe.machine == view.Machine && pe.subsystem == view.Subsystem);
  require(pe.entry_rva == view.AddressOfEntryPoint && pe.image_base == view.ImageBase);
  require(pe.is_te || pe.is_pe32_plus == !view.Pe32);
  require(pe.sections.size() == view.NumberOfSections);
  for (size_t i = 0; i < pe.sections.size(); i++) {
    EFI_IMAGE_SECTION_HEADER header;
    std::memcpy(&header, data + view.SectionTable + i * sizeof(header), sizeof(header));
    const image::PeSection &section = pe.sections[i];
    require(section.header_offset == view.SectionTable + i * sizeof(header));
    require(section.virtual_address == header.VirtualAddress && section.virtual_size == header.VirtualSize &&
            section.raw_size == header.SizeOfRawData && section.raw_offset == header.PointerToRawData);
  }
  // In place, the entry point lies at the same offset for both.
  UINT64 entry = 0;
  if (PeRvaToOffset(view, view.AddressOfEntryPoint, 1, size, &entry)) {
    require(entry == toolOffset(pe, pe.entry_rva));
  }
}

// ImageInfo, then a load into a buffer of the size it asks for.
void compareLoad(const uint8_t *data, size_t size, const image::PeImage &pe) {
  PEI_IMAGE_SOURCE source{data, size};
  PEI_IMAGE_CONTEXT context{};
  context.Reader = PeiImageRead;
  context.ReaderHandle = &source;
  if (PeiImageInfo(&gPeiImageLoader, &context) != EFI_SUCCESS) return;
  require(context.Machine == pe.machine && context.Subsystem == pe.subsystem && (context.IsTe != FALSE) == pe.is_te);
  const uint64_t linked = pe.is_te ? pe.image_base + pe.stripped_size - kTeHeaderSize : pe.image_base;
  require(context.Address == linked);

  std::optional<image::CodeViewInfo> codeview = image::findCodeView(pe, image::ByteView(data, size));
  require((context.DebugEntryRva != 0) == codeview.has_value());
  if (codeview) require(context.DebugEntryRva == codeview->entry_rva);
  // A CodeView record the sections do not map is appended to the image.
  const bool appended = codeview && codeview->record_rva == 0 && codeview->record_offset != 0;
  if (!pe.is_te) require(context.Size == pe.size_of_image + (appended ? uint64_t{codeview->record_size} : 0));
  if (context.Size == 0 || context.Size > kMaxLoad) return;
  const uint32_t alignment = context.IsTe ? 1 : context.SectionAlignment;
  if (alignment == 0 || alignment > 0x10000) return;
  std::vector<uint8_t> block(context.Size + alignment);
  uintptr_t start = (reinterpret_cast<uintptr_t>(block.data()) + alignment - 1) / alignment * alignment;
  context.Address = start;
  if (PeiImageLoad(&gPeiImageLoader, &context) != EFI_SUCCESS) return;
  const auto *loaded = reinterpret_cast<const uint8_t *>(start);
  // Bytes a later section in the table writes again, and those the
  // CodeView placement writes (the entry's AddressOfRawData, the record it
  // appends), are not the earlier section's.
  std::vector<bool> rewritten(context.Size, false);
  auto mark = [&](uint64_t from, uint64_t count) {
    for (uint64_t at = from; at < from + count && at < rewritten.size(); at++) rewritten[at] = true;
  };
  if (context.DebugEntryRva != 0) {
    mark(toolOffset(pe, context.DebugEntryRva) + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), sizeof(UINT32));
  }
  if (appended && !pe.sections.empty()) {
    const image::PeSection &last = pe.sections.back();
    mark(toolOffset(pe, last.virtual_address) + std::max(last.virtual_size, last.raw_size), codeview->record_size);
  }
  for (size_t i = pe.sections.size(); i-- > 0;) {
    const image::PeSection &section = pe.sections[i];
    uint32_t count =
        section.virtual_size == 0 || section.virtual_size > section.raw_size ? section.raw_size : section.virtual_size;
    uint64_t to = toolOffset(pe, section.virtual_address);
    if (count != 0) {
      int64_t from = pe.mapFileOffset(section.raw_offset);
      require(from >= 0 && to + count <= context.Size);
      for (uint32_t k = 0; k < count; k++) require(rewritten[to + k] || loaded[to + k] == data[from + k]);
    }
    mark(to, std::max(section.virtual_size, count));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxImage) return 0;
  fuzz::HeapBytes image(data, size);
  std::optional<image::PeImage> pe = toolReading(image.data(), image.size());
  if (!pe) return 0;
  UINT32 header_offset = 0;
  if (size >= sizeof(EFI_IMAGE_DOS_HEADER) && image.data()[0] == 'M' && image.data()[1] == 'Z') {
    std::memcpy(&header_offset, image.data() + offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew), sizeof(header_offset));
  }
  PE_HEADER_VIEW view;
  require(PeParseHeaderAt(image.data(), header_offset, image.size(), &view));
  compareHeaders(image.data(), image.size(), view, *pe);
  compareLoad(image.data(), image.size(), *pe);
  return 0;
}
