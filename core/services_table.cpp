#include "core/dispatcher.h"
#include "core/firmware_volume.h"
#include "core/hob_list.h"
#include "core/memory_services.h"
#include "core/pei_main.h"
#include "core/ppi_database.h"
#include "core/section.h"
#include "core/status_codes.h"
#include "platform/base_lib.h"

// CpuIo and PciCfg start NULL; the hook lists fill them in.
constinit CONST EFI_PEI_SERVICES gPeiServicesTemplate = {
    {PEI_SERVICES_SIGNATURE, PEI_SERVICES_REVISION, sizeof(EFI_PEI_SERVICES), 0, 0},
    PeiInstallPpi,
    PeiReInstallPpi,
    PeiLocatePpi,
    PeiNotifyPpi,
    PeiGetBootMode,
    PeiSetBootMode,
    PeiGetHobList,
    PeiCreateHob,
    PeiFfsFindNextVolume,
    PeiFfsFindNextFile,
    PeiFfsFindSectionData,
    PeiInstallPeiMemory,
    PeiAllocatePages,
    PeiAllocatePool,
    PeiCopyMem,
    SetMem,
    PeiReportStatusCode,
    PeiResetSystem,
    nullptr,
    nullptr,
    PeiFfsFindFileByName,
    PeiFfsGetFileInfo,
    PeiFfsGetVolumeInfo,
    PeiRegisterForShadow,
};
