// The platform's fixed early work: hook list A runs at the first core entry,
// hook list B at the second, each hook called like a PEIM entry point. The
// lists name hooks of every subsystem, so they sit above all of them; only
// the core's entry runs them whole.
#pragma once

#include "pei_services.h"

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI RunPreMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
[[nodiscard]] EFI_STATUS EFIAPI RunPostMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle,
                                                   CONST EFI_PEI_SERVICES **PeiServices);
}

// Calls every hook of a NULL-terminated list with the same two arguments and
// ignores their results.
VOID RunHooks(CONST EFI_PEIM_ENTRY_POINT2 *List, EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// The part of hook list A up to the data store, which it runs last: the
// platform data, the LPC decode and the CPU I/O and PCI configuration a boot
// has when the data store starts. The NVRAM set-up, next in the list, reads
// the store, so a tool that shows either starts from here. Returns what the
// data store's hook returned.
[[nodiscard]] EFI_STATUS RunPreMemoryHooksUpToDataStore(EFI_PEI_FILE_HANDLE FileHandle,
                                                        CONST EFI_PEI_SERVICES **PeiServices);

extern CONST EFI_PEIM_ENTRY_POINT2 gPreMemoryHooks[];
extern CONST EFI_PEIM_ENTRY_POINT2 gPostMemoryHooks[];
