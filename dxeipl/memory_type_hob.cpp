/*
 * Gives DXE one live memory type table: older HOBs are retired first, then the variable or the
 * built-in default is copied into a new one. Without the variable PPI the default is used.
 */
#include "dxeipl/memory_type_hob.h"

#include "memory_type_information.h"
#include "pei_hob.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"
#include "platform/locate_ppi.h"
#include "ppi/read_only_variable2.h"

namespace {

constexpr EFI_GUID kMemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;
constexpr EFI_GUID kReadOnlyVariable2PpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
constexpr Ucs2Literal kCurrentName = Ucs2Literal("MemoryTypeInformation");
constexpr Ucs2Literal kPreviousName = Ucs2Literal("PreviousMemoryTypeInformation");

// Counts are 4-KiB pages: 0x600 for boot services code is 1536 pages, 6 MiB. The EfiMaxMemoryType
// entry ends the table and is copied with it.
constexpr EFI_MEMORY_TYPE_INFORMATION kDefaultTable[] = {
    {EfiRuntimeServicesCode, 0x30}, {EfiRuntimeServicesData, 0x20}, {EfiACPIMemoryNVS, 0x60},
    {EfiACPIReclaimMemory, 0x10},   {EfiReservedMemoryType, 0x30},  {EfiBootServicesCode, 0x600},
    {EfiBootServicesData, 0x1500},  {EfiMaxMemoryType, 0},
};
static_assert(sizeof(kDefaultTable) == 64, "the default table is 64 bytes");

VOID HideEarlierHobs(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Cursor = nullptr;
  // Cursor stands at the header of the HOB found. Only its type changes; the length stays, so
  // walks of the list can still step over it.
  for (VOID *Data = FindFirstGuidHob(PeiServices, &kMemoryTypeInformationGuid, &Cursor); Data != nullptr;
       Data = FindNextGuidHob(PeiServices, &kMemoryTypeInformationGuid, &Cursor)) {
    ((EFI_HOB_GENERIC_HEADER *)Cursor)->HobType = EFI_HOB_TYPE_UNUSED;
  }
}

}  // namespace

VOID BuildMemoryTypeInformationHob(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  HideEarlierHobs(PeiServices);

  CONST CHAR16 *Name = BootMode == BOOT_ON_S4_RESUME ? kPreviousName.Chars : kCurrentName.Chars;
  UINT8 Buffer[MEMORY_TYPE_INFORMATION_BUFFER_SIZE];
  UINTN Size = sizeof(Buffer);
  auto *Variables = LocatePpiInterface<CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI>(PeiServices, &kReadOnlyVariable2PpiGuid);
  CONST VOID *Table = Buffer;
  // Size went in as the buffer's capacity and a failed read may have changed it, so the fallback
  // sets Table and Size together.
  if (Variables == nullptr ||
      EFI_ERROR(Variables->GetVariable(Variables, Name, &kMemoryTypeInformationGuid, nullptr, &Size, Buffer)) ||
      Size > sizeof(Buffer)) {
    Table = kDefaultTable;
    Size = sizeof(kDefaultTable);
  }

  VOID *Data = BuildGuidHob(PeiServices, &kMemoryTypeInformationGuid, Size);
  if (Data != nullptr) CopyMem(Data, Table, Size);
}
