// EFI_SEC_PLATFORM_INFORMATION_PPI: hands on the CPU health data that SEC
// left in SEC_CPU_HEALTH_DATA_PPI.
#pragma once

#include "pei_services.h"

#define EFI_SEC_PLATFORM_INFORMATION_PPI_GUID \
  EFI_GUID_INIT(0x6F8C2B35, 0xFEF4, 0x448D, 0x82, 0x56, 0xE1, 0x1B, 0x19, 0xD6, 0x10, 0x77)
#define SEC_CPU_HEALTH_DATA_PPI_GUID \
  EFI_GUID_INIT(0xA7E2CE72, 0xDC32, 0x4BC0, 0x9E, 0x35, 0xFE, 0xB3, 0x0A, 0xE5, 0xCC, 0x47)

inline constexpr UINT32 SEC_CPU_HEALTH_ENTRY_SIZE = 8;

// The interface of SEC_CPU_HEALTH_DATA_PPI: Count entries of 8 bytes follow.
struct SEC_CPU_HEALTH_DATA {
  UINT32 Count;
};

struct EFI_SEC_PLATFORM_INFORMATION_PPI {
  EFI_STATUS(EFIAPI *PlatformInformation)
  (CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize, VOID *PlatformInformationRecord);
};

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI PlatformInformation(CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                                                    VOID *Record);
[[nodiscard]] EFI_STATUS EFIAPI InstallSecPlatformInformation(EFI_PEI_FILE_HANDLE FileHandle,
                                                              CONST EFI_PEI_SERVICES **PeiServices);
}
