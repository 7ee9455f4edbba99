// The sizes and field offsets of the records the ia32 build shares with
// modules, SEC and the next phase, as its compiler lays them out. Nothing
// runs this: the table is linked into a file of its own, from which a host
// test reads it and holds it against the records' 32-bit layouts.
#include "pei_hob.h"
#include "pei_services.h"
#include "platform/pci_config.h"
#include "platform/primitives.h"
#include "ppi/cpu_io.h"
#include "ppi/dxe_ipl.h"
#include "ppi/firmware_volume_info.h"
#include "ppi/load_file.h"
#include "ppi/loaded_image.h"
#include "ppi/pci_cfg2.h"
#include "qemu/q35_platform.h"

// The firmware reaches bus 0 where SEC opens the window.
static_assert(PCI_EXPRESS_BASE_ADDRESS == Q35_PCI_EXPRESS_BASE);

struct RECORD_LAYOUT_ENTRY {
  CHAR8 Name[64];  // "Record" for its size, "Record.Field" for a field's offset
  UINT32 Value;
};

#define RECORD_SIZE(Record) \
  { #Record, sizeof(Record) }
#define FIELD_OFFSET(Record, Field) \
  { #Record "." #Field, offsetof(Record, Field) }

extern "C" constinit CONST RECORD_LAYOUT_ENTRY gRecordLayouts[] = {
    RECORD_SIZE(EFI_PEI_SERVICES),
    FIELD_OFFSET(EFI_PEI_SERVICES, InstallPpi),
    FIELD_OFFSET(EFI_PEI_SERVICES, CpuIo),
    FIELD_OFFSET(EFI_PEI_SERVICES, PciCfg),
    FIELD_OFFSET(EFI_PEI_SERVICES, RegisterForShadow),
    RECORD_SIZE(EFI_PEI_PPI_DESCRIPTOR),
    FIELD_OFFSET(EFI_PEI_PPI_DESCRIPTOR, Ppi),
    RECORD_SIZE(EFI_PEI_NOTIFY_DESCRIPTOR),
    FIELD_OFFSET(EFI_PEI_NOTIFY_DESCRIPTOR, Notify),
    RECORD_SIZE(EFI_SEC_PEI_HAND_OFF),
    FIELD_OFFSET(EFI_SEC_PEI_HAND_OFF, BootFirmwareVolumeBase),
    FIELD_OFFSET(EFI_SEC_PEI_HAND_OFF, PeiTemporaryRamBase),
    FIELD_OFFSET(EFI_SEC_PEI_HAND_OFF, PeiTemporaryRamSize),
    FIELD_OFFSET(EFI_SEC_PEI_HAND_OFF, StackSize),
    RECORD_SIZE(EFI_FV_FILE_INFO),
    FIELD_OFFSET(EFI_FV_FILE_INFO, Buffer),
    FIELD_OFFSET(EFI_FV_FILE_INFO, BufferSize),
    RECORD_SIZE(EFI_FV_INFO),
    FIELD_OFFSET(EFI_FV_INFO, FvStart),
    FIELD_OFFSET(EFI_FV_INFO, FvSize),
    RECORD_SIZE(LOADED_IMAGE_PPI),
    FIELD_OFFSET(LOADED_IMAGE_PPI, FileHandle),
    RECORD_SIZE(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI),
    FIELD_OFFSET(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, FvInfoSize),
    FIELD_OFFSET(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFileName),
    RECORD_SIZE(EFI_PEI_CPU_IO_PPI),
    FIELD_OFFSET(EFI_PEI_CPU_IO_PPI, IoRead8),
    FIELD_OFFSET(EFI_PEI_CPU_IO_PPI, MemWrite64),
    RECORD_SIZE(EFI_PEI_PCI_CFG2_PPI),
    FIELD_OFFSET(EFI_PEI_PCI_CFG2_PPI, Segment),
    RECORD_SIZE(EFI_PEI_LOAD_FILE_PPI),
    RECORD_SIZE(EFI_DXE_IPL_PPI),
    RECORD_SIZE(IA32_DESCRIPTOR),
    FIELD_OFFSET(IA32_DESCRIPTOR, Base),
    RECORD_SIZE(EFI_HOB_HANDOFF_INFO_TABLE),
    FIELD_OFFSET(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop),
    FIELD_OFFSET(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList),
    RECORD_SIZE(EFI_HOB_MEMORY_ALLOCATION),
    FIELD_OFFSET(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryBaseAddress),
    FIELD_OFFSET(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryType),
    RECORD_SIZE(EFI_HOB_MEMORY_ALLOCATION_MODULE),
    FIELD_OFFSET(EFI_HOB_MEMORY_ALLOCATION_MODULE, ModuleName),
    FIELD_OFFSET(EFI_HOB_MEMORY_ALLOCATION_MODULE, EntryPoint),
    RECORD_SIZE(EFI_HOB_RESOURCE_DESCRIPTOR),
    FIELD_OFFSET(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart),
    RECORD_SIZE(EFI_HOB_FIRMWARE_VOLUME),
    RECORD_SIZE(EFI_HOB_CPU),
    FIELD_OFFSET(EFI_HOB_CPU, SizeOfMemorySpace),
    RECORD_SIZE(EFI_HOB_GUID_TYPE),
    RECORD_SIZE(POST_MEMORY_CALLBACK_HOB),
};
