// libFuzzer harness: any bytes as the body of a file, searched for every
// section type the core asks for, with permanent memory installed, the
// firmware's decompress PPI (which really expands both algorithms) and a
// GUIDed-section extraction PPI installed, and the core's own PPIs there to
// be named. Section data handed out must lie in the file or in what an
// expansion produced; every search must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/section.h"
#include "decompress/decompress.h"
#include "fuzz/support/fuzz_core.h"
#include "fuzz/support/guarded_bytes.h"
#include "pi_firmware_volume.h"
#include "ppi/decompress.h"
#include "ppi/guided_section_extraction.h"

namespace {

constexpr size_t kMaxBody = 1u << 20;
constexpr EFI_GUID kDecompressGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
// The encoding the harness's extraction PPI handles; the seeds use it.
constexpr EFI_GUID kHarnessEncoding = {0xF0221A3B, 0x5C1E, 0x4A77, {0x8E, 0x20, 0x6D, 0x54, 0x1B, 0x90, 0x33, 0xC2}};

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// Expanded streams of this input, each a heap copy of exactly its size.
std::vector<std::unique_ptr<std::vector<uint8_t>>> gExpanded;

// Hands out the data after DataOffset, copied, as the inner stream.
EFI_STATUS EFIAPI CopyingExtract(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *, const void *section, void **buffer,
                                 UINTN *size, UINT32 *authentication) {
  const auto *bytes = static_cast<const uint8_t *>(section);
  uint32_t total = EFI_SIZE24(bytes);
  uint16_t data_offset = 0;
  std::memcpy(&data_offset, bytes + offsetof(EFI_GUID_DEFINED_SECTION, DataOffset), sizeof(data_offset));
  if (data_offset < sizeof(EFI_GUID_DEFINED_SECTION) || data_offset > total) return EFI_VOLUME_CORRUPTED;
  gExpanded.push_back(std::make_unique<std::vector<uint8_t>>(bytes + data_offset, bytes + total));
  *buffer = gExpanded.back()->data();
  *size = gExpanded.back()->size();
  *authentication = 0;
  return EFI_SUCCESS;
}
const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI kExtraction = {CopyingExtract};

// Whether [data, data + size) lies in the file or one expanded stream; the
// decompress PPI's pages lie in the installed memory.
bool inside(const uint8_t *data, size_t size, const fuzz::BoardBytes &file) {
  auto within = [&](const uint8_t *base, size_t length) { return data >= base && data + size <= base + length; };
  if (within(file.data(), file.size())) return true;
  for (const auto &stream : gExpanded) {
    if (within(stream->data(), stream->size())) return true;
  }
  return within(reinterpret_cast<const uint8_t *>(uintptr_t{fuzz::kMemoryBase}), fuzz::kMemorySize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxBody) return 0;
  fuzz::FuzzCore core(true);
  core.installPpi(kDecompressGuid, &gDecompressPpi);
  core.installPpi(kHarnessEncoding, &kExtraction);
  gExpanded.clear();

  std::vector<uint8_t> bytes = fuzz::peimFile(data, size);
  fuzz::BoardBytes file(fuzz::kInputAddress, bytes.data(), bytes.size());

  for (unsigned search :
       {EFI_SECTION_TE, EFI_SECTION_PE32, EFI_SECTION_PEI_DEPEX, EFI_SECTION_RAW, EFI_SECTION_FIRMWARE_VOLUME_IMAGE,
        EFI_SECTION_GUID_DEFINED, EFI_SECTION_COMPRESSION, EFI_SECTION_USER_INTERFACE}) {
    auto type = static_cast<EFI_SECTION_TYPE>(search);
    void *found = nullptr;
    EFI_STATUS status = PeiFfsFindSectionData(core.services(), type, file.data(), &found);
    if (status != EFI_SUCCESS) {
      require(status == EFI_NOT_FOUND && found == nullptr);
      continue;
    }
    const auto *at = static_cast<const uint8_t *>(found);
    require(inside(at - sizeof(EFI_COMMON_SECTION_HEADER), sizeof(EFI_COMMON_SECTION_HEADER), file));
    require(at[-1] == type);
    uint32_t length = PeiSectionDataSize(found);
    require(inside(at, length, file));
    // Touch every byte handed out.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; i++) sum = static_cast<uint8_t>(sum + at[i]);
  }
  return 0;
}
