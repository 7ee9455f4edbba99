/*
 * Decides which start-up routines run before and after the move to memory, and in what order, by
 * means of two null-terminated tables. Each entry point hands its table to RunHooks, which calls
 * the hooks one by one with the same file handle and services pointer.
 */
#include "platform/hook_lists.h"

#include "decompress/decompress.h"
#include "platform/controller_byte.h"
#include "platform/cpu_io.h"
#include "platform/pci_cfg2.h"
#include "platform/pci_register_table.h"
#include "platform/platform_data.h"
#include "platform/sec_platform_information.h"
#include "platform/super_io_init.h"
#include "statuscode/status_code_router.h"
#include "variables/read_only_variable.h"

// Hook list A, in its fixed order. The order matters: CPU I/O before PCI
// configuration access, which uses it.
constinit CONST EFI_PEIM_ENTRY_POINT2 gPreMemoryHooks[] = {
    SuperIoEarlyInit,
    PublishPlatformData,
    LpcKbcDecodeInit,
    CpuIoPreMemoryHook,
    PciCfgPreMemoryHook,
    NvramPeiInit,
    InstallSecPlatformInformation,
    StatusCodeInitHook,
    PciRegisterTableInstallHook,
    nullptr,
};

// Hook list B, in its fixed order.
constinit CONST EFI_PEIM_ENTRY_POINT2 gPostMemoryHooks[] = {
    DecompressInstallHook,
    CpuIoPostMemoryHook,
    PciCfgPostMemoryHook,
    nullptr,
};

// Hook statuses are dropped, so a failing hook does not stop those after it. The closing null is
// the only bound on the walk.
VOID RunHooks(CONST EFI_PEIM_ENTRY_POINT2 *List, EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  for (; *List != nullptr; List++) (*List)(FileHandle, PeiServices);
}

extern "C" EFI_STATUS EFIAPI RunPreMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  RunHooks(gPreMemoryHooks, FileHandle, PeiServices);
  // Success here means the list was run, not that its hooks succeeded.
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI RunPostMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  RunHooks(gPostMemoryHooks, FileHandle, PeiServices);
  return EFI_SUCCESS;
}
