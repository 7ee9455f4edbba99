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
constinit CONST EFI_PEIM_ENTRY_POINT2 gPreMemoryHooks[] = {
    SuperIoEarlyInit,               //  1 Super I/O and LPC decode set-up
    PublishPlatformData,            //  2 platform data HOBs and PPIs
    LpcKbcDecodeInit,               //  3 LPC enables, controller byte
    CpuIoPreMemoryHook,             //  4 fills CpuIo of the services table
    PciCfgPreMemoryHook,            //  5 fills PciCfg of the services table
    DataStoreInit,                  //  6 the data store
    NvramPeiInit,                   //  7 NVRAM and the read-only variable PPIs
    CapsuleUpdateHook,              //  8 capsule-update detection
    InstallSecPlatformInformation,  //  9 SEC platform information PPI
    CmosManagerPreMemoryHook,       // 10 the CMOS manager
    StatusCodeInitHook,             // 11 status code PPI; earlier reports are lost
    FvPublishPreMemoryHook,         // 12 volume publishing before memory
    PciRegisterTableInstallHook,    // 13 PCI register-table PPI
    nullptr,
};

// Hook list B, in its fixed order, numbered as list A.
constinit CONST EFI_PEIM_ENTRY_POINT2 gPostMemoryHooks[] = {
    DxeIplInstallHook,              //  1 the DXE IPL PPI
    DecompressInstallHook,          //  2 decompress PPI
    CpuIoPostMemoryHook,            //  3 CpuIo into the image in memory
    PciCfgPostMemoryHook,           //  4 PciCfg into the image in memory
    CmosManagerPostMemoryHook,      //  5 the CMOS manager's HOB and address in memory
    FvPublishPostMemoryHook,        //  6 volume publishing after memory
    nullptr,
};
// clang-format on

VOID RunHooks(CONST EFI_PEIM_ENTRY_POINT2 *List, EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  for (; *List != nullptr; List++) (*List)(FileHandle, PeiServices);
}

extern "C" EFI_STATUS EFIAPI RunPreMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  RunHooks(gPreMemoryHooks, FileHandle, PeiServices);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI RunPostMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  RunHooks(gPostMemoryHooks, FileHandle, PeiServices);
  return EFI_SUCCESS;
}

EFI_STATUS RunPreMemoryHooksUpToDataStore(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  for (CONST EFI_PEIM_ENTRY_POINT2 *Hook = gPreMemoryHooks; *Hook != nullptr; Hook++) {
    EFI_STATUS Status = (*Hook)(FileHandle, PeiServices);
    if (*Hook == DataStoreInit) return Status;
  }
  return EFI_NOT_FOUND;
}
