#include "platform/hook_lists.h"

#include "decompress/decompress.h"
#include "platform/cpu_io.h"

// Hook list A, in its fixed order. The order matters: CPU I/O before PCI
// configuration access, which uses it.
constinit CONST EFI_PEIM_ENTRY_POINT2 gPreMemoryHooks[] = {
    CpuIoPreMemoryHook,
    nullptr,
};

// Hook list B, in its fixed order.
constinit CONST EFI_PEIM_ENTRY_POINT2 gPostMemoryHooks[] = {
    DecompressInstallHook,
    CpuIoPostMemoryHook,
    nullptr,
};

VOID RunHooks(CONST EFI_PEIM_ENTRY_POINT2 *List, EFI_PEI_FILE_HANDLE FileHandle,
              CONST EFI_PEI_SERVICES **PeiServices) {
  for (; *List != nullptr; List++) (*List)(FileHandle, PeiServices);
}

extern "C" EFI_STATUS EFIAPI RunPreMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  RunHooks(gPreMemoryHooks, FileHandle, PeiServices);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI RunPostMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle,
                                                CONST EFI_PEI_SERVICES **PeiServices) {
  RunHooks(gPostMemoryHooks, FileHandle, PeiServices);
  return EFI_SUCCESS;
}
