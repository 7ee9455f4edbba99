#include "dxeipl/volume_publish.h"

#include "pei_hob.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"
#include "ppi/boot_in_recovery_mode.h"
#include "ppi/firmware_volume_info.h"
#include "status_code_values.h"

namespace {

constexpr EFI_GUID kFvInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
constexpr EFI_GUID kRecoveryModePpiGuid = EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID;
constexpr EFI_GUID kAnnounceFilterGuid = FV_ANNOUNCE_FILTER_HOB_GUID;
constexpr UINT32 kPageSize = 4096;

constinit CONST EFI_PEI_PPI_DESCRIPTOR kRecoveryModeDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kRecoveryModePpiGuid,
    nullptr,
};

// One pool block per announced volume: the descriptor and the PPI it names.
struct FV_INFO_PPI_BLOCK {
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
  // Shares the block with the descriptor because Descriptor.Ppi points at it; the two must last
  // equally long.
  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI Info;
};
static_assert(sizeof(VOID *) != 4 || sizeof(FV_INFO_PPI_BLOCK) == 44, "44 bytes with 32-bit pointers");

CONST UINT8 *VolumeAt(CONST FLASH_LAYOUT_ENTRY *Entry) { return (CONST UINT8 *)(UINTN)Entry->BaseAddress; }

// The announcement filter: a platform may ask that only volumes holding a
// DXE core are announced. A filter HOB too short for its record is ignored
// rather than read past its end.
BOOLEAN FilterAccepts(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Entry) {
  VOID *Cursor = nullptr;
  CONST UINT8 *Filter = (CONST UINT8 *)FindFirstGuidHob(PeiServices, &kAnnounceFilterGuid, &Cursor);
  if (Filter == nullptr) return TRUE;
  UINT16 HobLength = ((CONST EFI_HOB_GENERIC_HEADER *)Cursor)->HobLength;
  if (HobLength < sizeof(EFI_HOB_GUID_TYPE) + offsetof(FV_ANNOUNCE_FILTER_HOB, Flag) + 1) return TRUE;
  UINT64 Value = ReadUnaligned<UINT64>(Filter + offsetof(FV_ANNOUNCE_FILTER_HOB, Value));
  UINT8 Flag = Filter[offsetof(FV_ANNOUNCE_FILTER_HOB, Flag)];
  // The filter acts only with Flag 0 and a non-zero Value: Flag 0 with Value 1, for instance,
  // refuses a volume in which no DXE core file is found.
  if (Flag != 0 || Value == 0) return TRUE;
  EFI_PEI_FILE_HANDLE DxeCore = nullptr;
  return !EFI_ERROR(
      (*PeiServices)
          ->FfsFindNextFile(PeiServices, EFI_FV_FILETYPE_DXE_CORE, (EFI_PEI_FV_HANDLE)VolumeAt(Entry), &DxeCore));
}

}  // namespace

constinit CONST FV_CHECK_ROUTINE gVolumeCheckRoutines[] = {nullptr};

BOOLEAN RunVolumeChecks(CONST FV_CHECK_ROUTINE *List, CONST EFI_PEI_SERVICES **PeiServices,
                        CONST FLASH_LAYOUT_ENTRY *Entry) {
  for (; *List != nullptr; List++) {
    if (!(*List)(PeiServices, Entry, Entry->Attributes)) return FALSE;
  }
  return TRUE;
}

BOOLEAN VolumeHeaderValid(CONST FLASH_LAYOUT_ENTRY *Entry) {
  CONST UINT8 *Volume = VolumeAt(Entry);
  if (ReadUnaligned<UINT32>(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != EFI_FVH_SIGNATURE) {
    return FALSE;
  }
  // The core walks the files up to FvLength and trusts whoever announced the
  // volume: a header longer than the entry would lead it out of the flash
  // area or past the end of a copy.
  return ReadUnaligned<UINT64>(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength)) <= Entry->Size;
}

EFI_STATUS PublishVolume(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Entry, BOOLEAN CheckOnly) {
  // These routines run before the signature is tested, so they cannot take a valid header for
  // granted.
  if (!RunVolumeChecks(gVolumeCheckRoutines, PeiServices, Entry)) return EFI_VOLUME_CORRUPTED;
  if (!VolumeHeaderValid(Entry)) return EFI_VOLUME_CORRUPTED;
  // PublishNestedVolume needs only the checks: it builds a HOB of the second kind itself, which
  // also names the volume and the file that carried it.
  if (CheckOnly) return EFI_SUCCESS;

  VOID *Raw = nullptr;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME), &Raw);
  if (EFI_ERROR(Status)) return Status;
  EFI_HOB_FIRMWARE_VOLUME *Hob = (EFI_HOB_FIRMWARE_VOLUME *)Raw;
  Hob->BaseAddress = Entry->BaseAddress;
  Hob->Length = Entry->Size;
  // The HOB stays even when the announcement fails.
  return AnnounceVolume(PeiServices, Entry, nullptr, nullptr);
}

EFI_STATUS AnnounceVolume(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Entry,
                          CONST EFI_GUID *ParentFvName, CONST EFI_GUID *ParentFileName) {
  // When PublishVolume is the caller its HOB already exists, so DXE can still see a volume that is
  // refused here.
  if (!FilterAccepts(PeiServices, Entry)) return EFI_VOLUME_FULL;
  FV_INFO_PPI_BLOCK *Block = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, sizeof(FV_INFO_PPI_BLOCK), (VOID **)&Block))) {
    return EFI_VOLUME_FULL;
  }
  // The PPI database keeps a pointer to this descriptor, not a copy, so the block comes from the
  // pool and stays allocated after the return.
  Block->Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Block->Descriptor.Guid = (EFI_GUID *)&kFvInfoPpiGuid;
  Block->Descriptor.Ppi = &Block->Info;
  Block->Info.FvFormat =
      ReadUnaligned<EFI_GUID>(VolumeAt(Entry) + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid));
  Block->Info.FvInfo = (VOID *)VolumeAt(Entry);
  Block->Info.FvInfoSize = Entry->Size;
  // Parent names are passed on as pointers, so the GUIDs must stay in place; those of a nested
  // volume lie inside the outer volume.
  Block->Info.ParentFvName = (EFI_GUID *)ParentFvName;
  Block->Info.ParentFileName = (EFI_GUID *)ParentFileName;
  return (*PeiServices)->InstallPpi(PeiServices, &Block->Descriptor);
}

VOID EnterRecoveryMode(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_BOOT_MODE BootMode = 0;
  if (!EFI_ERROR((*PeiServices)->GetBootMode(PeiServices, &BootMode)) && BootMode == BOOT_IN_RECOVERY_MODE) return;
  (*PeiServices)->SetBootMode(PeiServices, BOOT_IN_RECOVERY_MODE);
  (*PeiServices)->InstallPpi(PeiServices, &kRecoveryModeDescriptor);
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, PEI_MODULE_PC_RECOVERY_AUTO, 0, nullptr, nullptr);
}

VOID HideVolume(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Entry) {
  VOID *HobList = nullptr;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &HobList)) || HobList == nullptr) return;
  // The first HOB of the first kind at that address, else the first of the
  // second kind. A header too short to step over ends the walk like the end
  // HOB.
  EFI_HOB_GENERIC_HEADER *Second = nullptr;
  for (EFI_HOB_GENERIC_HEADER *Hob = (EFI_HOB_GENERIC_HEADER *)HobList;
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER);
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    BOOLEAN Volume = Hob->HobType == EFI_HOB_TYPE_FV || Hob->HobType == EFI_HOB_TYPE_FV2;
    // Both kinds of HOB hold the base address at the same offset, so one cast serves for the two.
    if (!Volume || Hob->HobLength < sizeof(EFI_HOB_FIRMWARE_VOLUME) ||
        ((EFI_HOB_FIRMWARE_VOLUME *)Hob)->BaseAddress != Entry->BaseAddress) {
      continue;
    }
    if (Hob->HobType == EFI_HOB_TYPE_FV) {
      Hob->HobType = EFI_HOB_TYPE_UNUSED;
      return;
    }
    // Only remembered, because a HOB of the first kind may still follow and takes precedence. One
    // call hides one HOB: with both kinds at the address, the second kind stays visible.
    if (Second == nullptr) Second = Hob;
  }
  if (Second != nullptr) Second->HobType = EFI_HOB_TYPE_UNUSED;
}

EFI_STATUS CopyVolumeToMemory(CONST EFI_PEI_SERVICES **PeiServices, FLASH_LAYOUT_ENTRY *Entry) {
  EFI_PHYSICAL_ADDRESS Pages = 0;
  // The page count is rounded up without adding to Size, a sum that could wrap in 32 bits: 0x12345
  // bytes give 0x12 pages plus 1, 19 in all.
  EFI_STATUS Status = (*PeiServices)
                          ->AllocatePages(PeiServices, EfiBootServicesData,
                                          Entry->Size / kPageSize + (Entry->Size % kPageSize != 0 ? 1 : 0), &Pages);
  if (EFI_ERROR(Status)) return Status;
  CopyMem((VOID *)(UINTN)Pages, VolumeAt(Entry), Entry->Size);
  // Set only after the copy, since VolumeAt takes the source from this field. When the allocation
  // fails, the entry keeps its old address.
  Entry->BaseAddress = Pages;
  return EFI_SUCCESS;
}
