#include "hooks/hook_lists.h"

#include "cmos/cmos_manager.h"
#include "decompress/decompress.h"
#include "dxeipl/capsule_update.h"
#include "dxeipl/dxe_ipl.h"
#include "dxeipl/fv_publish.h"
#include "platform/controller_byte.h"
#include "platform/cpu_io.h"
#include "platform/pci_cfg2.h"
#include "platform/pci_register_table.h"
#include "platform/platform_data.h"
#include "platform/primitives.h"
#include "platform/sec_platform_information.h"
#include "platform/super_io_init.h"
#include "statuscode/status_code_router.h"
#include "variables/data_store.h"
#include "variables/read_only_variable.h"

// Hook list A, in its fixed order; the numbers are the places in the list. A
// new hook goes in at its place and its header joins the includes above. The
// order matters: CPU I/O comes before PCI configuration access,
// which uses it; the data store reads the platform data HOBs, the NVRAM set-up
// reads the data store, and the CMOS manager reads a variable through the
// read-only variable PPI.
// clang-format off
#define HOOK(Routine) {Routine, #Routine}
constinit CONST PLATFORM_HOOK gPreMemoryHooks[] = {
    HOOK(SuperIoEarlyInit),               //  1 Super I/O and LPC decode set-up
    HOOK(PublishPlatformData),            //  2 platform data HOBs and PPIs
    HOOK(LpcKbcDecodeInit),               //  3 LPC enables, controller byte
    HOOK(CpuIoPreMemoryHook),             //  4 fills CpuIo of the services table
    HOOK(PciCfgPreMemoryHook),            //  5 fills PciCfg of the services table
    HOOK(DataStoreInit),                  //  6 the data store
    HOOK(NvramPeiInit),                   //  7 NVRAM and the read-only variable PPIs
    HOOK(CapsuleUpdateHook),              //  8 capsule-update detection
    HOOK(InstallSecPlatformInformation),  //  9 SEC platform information PPI
    HOOK(CmosManagerPreMemoryHook),       // 10 the CMOS manager
    HOOK(StatusCodeInitHook),             // 11 status code PPI; earlier reports are lost
    HOOK(FvPublishPreMemoryHook),         // 12 volume publishing before memory
    HOOK(PciRegisterTableInstallHook),    // 13 PCI register-table PPI
    {nullptr, nullptr},
};

// Hook list B, in its fixed order, numbered as list A.
constinit CONST PLATFORM_HOOK gPostMemoryHooks[] = {
    HOOK(DxeIplInstallHook),              //  1 the DXE IPL PPI
    HOOK(DecompressInstallHook),          //  2 decompress PPI
    HOOK(CpuIoPostMemoryHook),            //  3 CpuIo into the image in memory
    HOOK(PciCfgPostMemoryHook),           //  4 PciCfg into the image in memory
    HOOK(CmosManagerPostMemoryHook),      //  5 the CMOS manager's HOB and address in memory
    HOOK(FvPublishPostMemoryHook),        //  6 volume publishing after memory
    {nullptr, nullptr},
};
#undef HOOK
// clang-format on

namespace {

// Tells a debug agent which hook starts, so that a fault inside it names it;
// a record of its own so that the name's bytes stay off the frame every
// hook runs above.
__attribute__((noinline)) VOID ReportHookStarted(UINT32 List, UINT32 Position, CONST PLATFORM_HOOK &Hook) {
  struct {
    PEI_DEBUG_HOOK_STARTED Record;
    CHAR8 Name[PEI_DEBUG_MAX_HOOK_NAME];
  } Event = {};
  UINT32 Length = 0;
  while (Hook.Name[Length] != '\0' && Length < PEI_DEBUG_MAX_HOOK_NAME) {
    Event.Name[Length] = Hook.Name[Length];
    Length++;
  }
  Event.Record = {List, Position, (UINT64)(UINTN)Hook.Routine, Length, 0};
  DebugAgentEvent(PEI_DEBUG_EVENT_HOOK_STARTED, &Event, sizeof(Event.Record) + Length);
}

}  // namespace

VOID RunHooks(UINT32 List, CONST PLATFORM_HOOK *Hooks, EFI_PEI_FILE_HANDLE FileHandle,
              CONST EFI_PEI_SERVICES **PeiServices) {
  for (UINT32 Position = 1; Hooks->Routine != nullptr; Hooks++, Position++) {
    ReportHookStarted(List, Position, *Hooks);
    EFI_STATUS Status = Hooks->Routine(FileHandle, PeiServices);
    PEI_DEBUG_HOOK_RETURNED Returned = {List, Position, Status, 0};
    DebugAgentEvent(PEI_DEBUG_EVENT_HOOK_RETURNED, &Returned, sizeof(Returned));
  }
}

extern "C" EFI_STATUS EFIAPI RunPreMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  RunHooks(PEI_HOOK_LIST_PRE_MEMORY, gPreMemoryHooks, FileHandle, PeiServices);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI RunPostMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  RunHooks(PEI_HOOK_LIST_POST_MEMORY, gPostMemoryHooks, FileHandle, PeiServices);
  return EFI_SUCCESS;
}

EFI_STATUS RunPreMemoryHooksUpToDataStore(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  for (CONST PLATFORM_HOOK *Hook = gPreMemoryHooks; Hook->Routine != nullptr; Hook++) {
    EFI_STATUS Status = Hook->Routine(FileHandle, PeiServices);
    if (Hook->Routine == DataStoreInit) return Status;
  }
  return EFI_NOT_FOUND;
}
