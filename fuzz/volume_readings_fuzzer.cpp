// libFuzzer harness: one volume read by both readers, the firmware's file
// walk and the image tools' readVolume, which `peisim fv` shows. The files
// the firmware can find (by type, by the PEIM search with its a priori
// note, by name) and what FfsGetFileInfo and FfsGetVolumeInfo tell about
// them must be exactly the valid files the tools list. Any difference is a
// finding: the inspection would show something other than what dispatches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/firmware_volume.h"
#include "fuzz/support/fuzz_core.h"
#include "fuzz/support/guarded_bytes.h"
#include "image/guid.h"
#include "image/reader.h"
#include "pi_firmware_volume.h"

namespace {

constexpr size_t kMaxVolume = 1u << 20;
constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
const EFI_GUID kAprioriName = PEI_APRIORI_FILE_NAME_GUID;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

bool valid(const image::FileInfo &file) {
  return file.error.empty() && (file.state == EFI_FILE_DATA_VALID || file.state == EFI_FILE_MARKED_FOR_UPDATE);
}

bool isPeim(uint8_t type) { return type == EFI_FV_FILETYPE_PEIM || type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || size > kMaxVolume) return 0;
  fuzz::FuzzCore core(false);
  fuzz::BoardBytes volume(fuzz::kInputAddress, data, size);
  // The tools look for volumes by their signature and the firmware does not
  // test it: give every input one, so no mutation is spent on it. Whoever
  // reports a volume vouches for its length: keep it inside the input.
  const uint32_t signature = EFI_FVH_SIGNATURE;
  std::memcpy(volume.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), &signature, sizeof(signature));
  uint64_t length = 0;
  std::memcpy(&length, volume.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), sizeof(length));
  if (length > size) {
    length = size;
    std::memcpy(volume.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), &length, sizeof(length));
  }
  const image::VolumeInfo read = image::readVolume(image::ByteView(volume.data(), size));
  std::vector<const image::FileInfo *> files;
  for (const image::FileInfo &file : read.files) {
    if (valid(file)) files.push_back(&file);
  }

  auto handle = reinterpret_cast<EFI_PEI_FV_HANDLE>(volume.data());
  core.core()->Fv[0].FvHeader = handle;
  auto offsetOf = [&](EFI_PEI_FILE_HANDLE file) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(file) - reinterpret_cast<uintptr_t>(volume.data()));
  };

  // Every file, in order, then the PEIM search with the a priori file it notes.
  EFI_PEI_FILE_HANDLE file = nullptr;
  size_t found = 0;
  while (PeiFindFileEx(handle, nullptr, EFI_FV_FILETYPE_ALL, &file, nullptr) == EFI_SUCCESS) {
    require(found < files.size());
    const image::FileInfo &listed = *files[found++];
    require(offsetOf(file) == listed.offset);
    EFI_FV_FILE_INFO info{};
    require(PeiFfsGetFileInfo(file, &info) == EFI_SUCCESS);
    require(image::sameGuid(info.FileName, listed.name) && info.FileType == listed.type &&
            info.FileAttributes == listed.attributes);
    require(offsetOf(info.Buffer) == listed.offset + kFileHeaderSize &&
            info.BufferSize == listed.size - kFileHeaderSize);
    // By name the first file of that name is found.
    EFI_PEI_FILE_HANDLE named = nullptr;
    require(PeiFfsFindFileByName(&info.FileName, handle, &named) == EFI_SUCCESS);
    size_t first = 0;
    while (!image::sameGuid(files[first]->name, listed.name)) first++;
    require(offsetOf(named) == files[first]->offset);
  }
  require(found == files.size());

  // The search notes every a priori file it passes: the last one stays.
  std::vector<uint64_t> peims;
  const image::FileInfo *apriori = nullptr;
  for (const image::FileInfo *listed : files) {
    if (isPeim(listed->type)) peims.push_back(listed->offset);
    if (listed->type == EFI_FV_FILETYPE_FREEFORM && image::sameGuid(listed->name, kAprioriName)) apriori = listed;
  }
  file = nullptr;
  EFI_PEI_FILE_HANDLE noted = nullptr;
  found = 0;
  while (PeiFindFileEx(handle, nullptr, PEI_SEARCH_TYPE_PEIM, &file, &noted) == EFI_SUCCESS) {
    require(found < peims.size() && offsetOf(file) == peims[found++]);
  }
  require(found == peims.size());
  require(apriori == nullptr ? noted == nullptr : noted != nullptr && offsetOf(noted) == apriori->offset);

  EFI_FV_INFO info{};
  EFI_GUID unchanged = {0x5EED5EED, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  info.FvName = unchanged;
  require(PeiFfsGetVolumeInfo(handle, &info) == EFI_SUCCESS);
  require(info.FvSize == length && info.FvAttributes == read.attributes &&
          image::sameGuid(info.FvFormat, read.file_system));
  require(image::sameGuid(info.FvName, read.name ? *read.name : unchanged));
  return 0;
}
