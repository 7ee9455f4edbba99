/*
 * Answers requests for the processor health record through the SEC platform information PPI. The
 * data comes from the health data PPI if one is found, otherwise a single zeroed entry stands in.
 * The caller's size is checked first and the record is copied only when it fits.
 */
#include "platform/sec_platform_information.h"

#include "platform/base_lib.h"

namespace {

constexpr EFI_GUID kSecPlatformInformationGuid = EFI_SEC_PLATFORM_INFORMATION_PPI_GUID;
constexpr EFI_GUID kHealthDataGuid = SEC_CPU_HEALTH_DATA_PPI_GUID;
constexpr UINT8 kNoHealthData[SEC_CPU_HEALTH_ENTRY_SIZE] = {};

constinit CONST EFI_SEC_PLATFORM_INFORMATION_PPI kSecPlatformInformationPpi = {PlatformInformation};
constinit CONST EFI_PEI_PPI_DESCRIPTOR kSecPlatformInformationDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kSecPlatformInformationGuid,
    (VOID *)&kSecPlatformInformationPpi,
};

}  // namespace

extern "C" EFI_STATUS EFIAPI PlatformInformation(CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                                                 VOID *Record) {
  if (StructureSize == nullptr) return EFI_INVALID_PARAMETER;
  SEC_CPU_HEALTH_DATA *Health = nullptr;
  UINT64 Needed = sizeof(kNoHealthData);
  CONST VOID *Source = kNoHealthData;
  if (!EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kHealthDataGuid, 0, nullptr, (VOID **)&Health)) &&
      Health != nullptr) {
    Needed = (UINT64)Health->Count * SEC_CPU_HEALTH_ENTRY_SIZE;  // 64 bits: a large count cannot wrap
    // The entries start directly behind the header.
    Source = Health + 1;
  }
  // Checked before Record, so a caller may pass size 0 and a null Record to learn the size it
  // needs, then call again with a buffer.
  if (*StructureSize < Needed) {
    *StructureSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // With a Count of 0 nothing is copied, so a null Record is accepted.
  if (Record == nullptr && Needed != 0) return EFI_INVALID_PARAMETER;
  *StructureSize = Needed;
  CopyMem(Record, Source, (UINTN)Needed);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI InstallSecPlatformInformation(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  (*PeiServices)->InstallPpi(PeiServices, &kSecPlatformInformationDescriptor);
  return EFI_SUCCESS;
}
