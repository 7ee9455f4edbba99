// libFuzzer harness: any bytes as a PE32, PE32+ or TE image. The loader's
// operations run as LoadFile runs them, into a destination of exactly the
// size ImageInfo asks for with poisoned bytes around it; then the core's
// LoadFile PPI takes the same image from a file, once in place before
// memory and once loaded into pages after. A success must give an entry
// point inside the image, in a section that holds code.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/image_loader.h"
#include "core/image_operations.h"
#include "core/ppi_database.h"
#include "fuzz/support/fuzz_core.h"
#include "fuzz/support/guarded_bytes.h"
#include "image/pe_reader.h"
#include "pe_image.h"
#include "pi_firmware_volume.h"
#include "ppi/load_file.h"

namespace {

constexpr size_t kMaxImage = 1u << 20;
constexpr uint64_t kMaxLoad = 8u << 20;
constexpr uint32_t kMaxAlignment = 0x10000;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

bool insideImage(uint64_t address, uint64_t base, uint64_t size) { return address >= base && address < base + size; }

// ImageInfo, ImageLoad and ImageRelocate over a heap destination.
void loadOperations(const uint8_t *data, size_t size) {
  fuzz::HeapBytes image(data, size);
  PEI_IMAGE_SOURCE source{image.data(), image.size()};
  PEI_IMAGE_CONTEXT context{};
  context.Reader = PeiImageRead;
  context.ReaderHandle = &source;
  const PEI_IMAGE_LOADER *loader = &gPeiImageLoader;
  if (loader->ImageInfo(loader, &context) != EFI_SUCCESS || context.Size == 0 || context.Size > kMaxLoad) return;
  uint32_t alignment = context.IsTe ? 1 : context.SectionAlignment;
  if (alignment == 0 || alignment > kMaxAlignment) return;
  size_t span = static_cast<size_t>(context.Size) + alignment + 64;
  auto *block = static_cast<uint8_t *>(std::malloc(span));
  uintptr_t start = (reinterpret_cast<uintptr_t>(block) + alignment - 1) / alignment * alignment;
  auto *destination = reinterpret_cast<uint8_t *>(start);
  ASAN_POISON_MEMORY_REGION(block, span);
  ASAN_UNPOISON_MEMORY_REGION(destination, context.Size);
  context.Address = start;
  EFI_STATUS status = loader->ImageLoad(loader, &context);
  if (status == EFI_SUCCESS) status = loader->ImageRelocate(loader, &context);
  if (status == EFI_SUCCESS) {
    require(insideImage(context.Entry, start, context.Size));
    if (context.CodeViewRecord != nullptr) {
      require(insideImage(reinterpret_cast<uintptr_t>(context.CodeViewRecord), start, context.Size));
    }
  }
  ASAN_UNPOISON_MEMORY_REGION(block, span);
  std::free(block);
}

// The image in a file of one TE or PE32 section, loaded by the core's PPI.
void loadFile(const uint8_t *data, size_t size, bool with_memory) {
  fuzz::FuzzCore core(with_memory);
  const uint8_t type = size >= 2 && data[0] == 'V' && data[1] == 'Z' ? EFI_SECTION_TE : EFI_SECTION_PE32;
  std::vector<uint8_t> section = fuzz::oneSection(type, data, size);
  std::vector<uint8_t> bytes = fuzz::peimFile(section.data(), section.size());
  fuzz::BoardBytes file(fuzz::kInputAddress, bytes.data(), bytes.size());

  EFI_GUID guid = EFI_PEI_LOAD_FILE_PPI_GUID;
  EFI_PEI_LOAD_FILE_PPI *ppi = nullptr;
  require(PeiLocatePpi(core.services(), &guid, 0, nullptr, reinterpret_cast<VOID **>(&ppi)) == EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS address = 0;
  UINT64 image_size = 0;
  EFI_PHYSICAL_ADDRESS entry = 0;
  UINT32 authentication = 0;
  if (ppi->LoadFile(ppi, file.data(), &address, &image_size, &entry, &authentication) != EFI_SUCCESS) return;
  const uint64_t image = file.address() + sizeof(EFI_FFS_FILE_HEADER) + sizeof(EFI_COMMON_SECTION_HEADER);
  if (with_memory) {
    require(insideImage(entry, address, image_size));
    require(address >= fuzz::kMemoryBase && address + image_size <= fuzz::kMemoryBase + fuzz::kMemorySize);
  } else {
    require(address == image && insideImage(entry, image, size));
  }
  // The entry point lies in a section that holds code, as the image tools
  // read the section table too.
  try {
    image::PeImage pe = image::parsePeImage(image::ByteView(data, size));
    uint64_t rva = entry - address + (pe.is_te ? pe.stripped_size - uint64_t{sizeof(EFI_TE_IMAGE_HEADER)} : 0);
    bool in_code = false;
    for (const image::PeSection &section : pe.sections) {
      uint32_t extent = section.virtual_size != 0 ? section.virtual_size : section.raw_size;
      in_code |= (section.characteristics & (EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE)) != 0 &&
                 rva >= section.virtual_address && rva < uint64_t{section.virtual_address} + extent;
    }
    require(in_code);
  } catch (const image::ImageError &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxImage) return 0;
  loadOperations(data, size);
  loadFile(data, size, false);
  loadFile(data, size, true);
  return 0;
}
