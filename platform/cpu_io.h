// The CPU I/O PPI, reached through the CpuIo slot of the services table.
#pragma once

#include "ppi/cpu_io.h"

extern CONST EFI_PEI_CPU_IO_PPI gCpuIoPpi;

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI CpuIoPreMemoryHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                   CONST EFI_PEI_SERVICES **PeiServices);
[[nodiscard]] EFI_STATUS EFIAPI CpuIoPostMemoryHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                    CONST EFI_PEI_SERVICES **PeiServices);
}
