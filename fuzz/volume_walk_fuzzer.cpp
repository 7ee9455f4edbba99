// libFuzzer harness: any bytes as the boot volume, walked with every search
// the core makes (FfsFindNextFile by type, the PEIM search with its a priori
// note, FfsFindFileByName) and described by FfsGetFileInfo and
// FfsGetVolumeInfo. A handle or a file buffer outside the volume, or a walk
// longer than the volume has room for, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/firmware_volume.h"
#include "fuzz/support/fuzz_core.h"
#include "fuzz/support/guarded_bytes.h"
#include "pi_firmware_volume.h"

namespace {

constexpr size_t kMaxVolume = 1u << 20;
constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);

void require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || size > kMaxVolume) return 0;
  fuzz::FuzzCore core(false);
  fuzz::BoardBytes volume(fuzz::kInputAddress, data, size);
  // Whoever reports a volume vouches for its length: keep it inside the input.
  uint64_t length = 0;
  std::memcpy(&length, volume.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), sizeof(length));
  if (length > size) {
    length = size;
    std::memcpy(volume.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), &length, sizeof(length));
  }
  auto handle = reinterpret_cast<EFI_PEI_FV_HANDLE>(volume.data());
  core.core()->Fv[0].FvHeader = handle;

  const uintptr_t base = reinterpret_cast<uintptr_t>(volume.data());
  const size_t steps = size / 8 + 2;  // every file takes at least 8 bytes
  for (unsigned search : {EFI_FV_FILETYPE_ALL, EFI_FV_FILETYPE_PEIM, EFI_FV_FILETYPE_FREEFORM, EFI_FV_FILETYPE_PEI_CORE,
                          unsigned{PEI_SEARCH_TYPE_PEIM}}) {
    auto type = static_cast<EFI_FV_FILETYPE>(search);
    EFI_PEI_FILE_HANDLE file = nullptr;
    EFI_PEI_FILE_HANDLE apriori = nullptr;
    size_t found = 0;
    while (PeiFindFileEx(handle, nullptr, type, &file, &apriori) == EFI_SUCCESS) {
      require(++found <= steps);
      uintptr_t at = reinterpret_cast<uintptr_t>(file);
      require(at > base && at + kFileHeaderSize <= base + length);
      EFI_FV_FILE_INFO info{};
      if (PeiFfsGetFileInfo(file, &info) == EFI_SUCCESS) {
        uintptr_t buffer = reinterpret_cast<uintptr_t>(info.Buffer);
        require(buffer >= base && buffer + info.BufferSize <= base + length);
        // The name finds this file or an earlier one of the same name.
        EFI_PEI_FILE_HANDLE named = nullptr;
        require(PeiFfsFindFileByName(&info.FileName, handle, &named) == EFI_SUCCESS);
        require(reinterpret_cast<uintptr_t>(named) <= at);
      }
    }
    if (apriori != nullptr) {
      uintptr_t at = reinterpret_cast<uintptr_t>(apriori);
      require(at > base && at + kFileHeaderSize <= base + length);
    }
  }
  EFI_FV_INFO info{};
  require(PeiFfsGetVolumeInfo(handle, &info) == EFI_SUCCESS);
  require(info.FvStart == handle && info.FvSize == length);
  return 0;
}
