// libFuzzer harness: any bytes as the data of the layout file's section (the
// subtype GUID, then the table), walked as the publishing hooks walk it and
// compared with a model of the table's rules: the table ends at the first
// entry whose Size is 0, which must lie wholly inside the data, and an entry
// is usable only when its volume lies inside the flash part.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "board_layout.h"
#include "dxeipl/layout_reader.h"

namespace {

constexpr uint64_t kFlashTop = 0x100000000ull;
constexpr uint64_t kFlashBase = BOARD_FLASH_BASE;
constexpr size_t kGuidSize = 16;
constexpr size_t kEntrySize = 24;

struct ModelEntry {
  uint64_t base;
  uint32_t size;
};

// -1 when the table has no terminating entry inside the data.
long modelCount(const uint8_t *data, size_t size) {
  for (size_t at = kGuidSize; at + kEntrySize <= size; at += kEntrySize) {
    uint32_t entry_size;
    std::memcpy(&entry_size, data + at + 12, sizeof(entry_size));
    if (entry_size == 0) return static_cast<long>((at - kGuidSize) / kEntrySize);
  }
  return -1;
}

bool modelInFlash(const ModelEntry &entry, uint64_t flash_base) {
  unsigned __int128 end = static_cast<unsigned __int128>(entry.base) + entry.size;
  return entry.base >= flash_base && end <= kFlashTop && entry.size >= 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // In an allocation of its own, so a read past the data is caught.
  std::vector<uint8_t> section(data, data + size);
  FLASH_LAYOUT layout{};
  EFI_STATUS status = ParseFlashLayout(section.data(), section.size(), kFlashBase, &layout);
  long expected = modelCount(section.data(), section.size());
  if ((status == EFI_SUCCESS) != (expected >= 0)) __builtin_trap();
  if (status != EFI_SUCCESS) {
    if (status != EFI_VOLUME_CORRUPTED) __builtin_trap();
    return 0;
  }
  if (layout.EntryCount != static_cast<UINT32>(expected)) __builtin_trap();
  if (layout.Table != section.data() + kGuidSize || layout.FlashBase != kFlashBase) __builtin_trap();
  if (kGuidSize + FlashLayoutTableSize(&layout) > section.size()) __builtin_trap();

  for (UINT32 index = 0; index < layout.EntryCount; index++) {
    FLASH_LAYOUT_ENTRY entry{};
    EFI_STATUS read = ReadLayoutEntry(&layout, index, &entry);
    ModelEntry model{};
    std::memcpy(&model.base, layout.Table + index * kEntrySize, sizeof(model.base));
    std::memcpy(&model.size, layout.Table + index * kEntrySize + 12, sizeof(model.size));
    if (entry.BaseAddress != model.base || entry.Size != model.size || entry.Size == 0) __builtin_trap();
    bool inside = modelInFlash(model, kFlashBase);
    if ((read == EFI_SUCCESS) != inside) __builtin_trap();
    if (read != EFI_SUCCESS && read != EFI_VOLUME_CORRUPTED) __builtin_trap();
  }
  return 0;
}
