/*
 * Sizes identity-mapping page tables from the CPU HOB, builds them in newly allocated pages and
 * moves the processor into 64-bit mode, where the DXE core starts. The raw width goes to both the
 * page count and the fill, which clamp it alike, so the tables fit their allocation.
 */
#include "dxeipl/long_mode.h"

#include "dxeipl/page_tables.h"
#include "pei_hob.h"
#include "platform/primitives.h"

namespace {

constexpr UINT32 kDefaultWidth = 32;

// SizeOfMemorySpace of the first CPU HOB after the PHIT, or 32. A header too
// short to step over ends the walk like the end of the list.
UINT32 AddressWidth(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *HobList = nullptr;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &HobList)) || HobList == nullptr) return kDefaultWidth;
  CONST EFI_HOB_GENERIC_HEADER *Hob = (CONST EFI_HOB_GENERIC_HEADER *)HobList;
  while (Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER)) {
    Hob = (CONST EFI_HOB_GENERIC_HEADER *)((CONST UINT8 *)Hob + Hob->HobLength);
    if (Hob->HobType == EFI_HOB_TYPE_CPU && Hob->HobLength >= sizeof(EFI_HOB_CPU)) {
      return ((CONST EFI_HOB_CPU *)Hob)->SizeOfMemorySpace;
    }
  }
  return kDefaultWidth;
}

}  // namespace

VOID HandOffToDxeCore(CONST EFI_PEI_SERVICES **PeiServices, UINT32 EntryPoint, UINT32 HobList) {
  UINT32 Width = AddressWidth(PeiServices);
  EFI_PHYSICAL_ADDRESS Base = 0;
  if (EFI_ERROR((*PeiServices)->AllocatePages(PeiServices, EfiACPIMemoryNVS, PageTablePages(Width), &Base))) return;
  BuildPageTables(Width, Base);
  EnterLongMode(Base, EntryPoint, HobList);
}

VOID EnterLongMode(EFI_PHYSICAL_ADDRESS PageTableBase, UINT32 EntryPoint, UINT32 HobList) {
  // The processor fixes this order: CR3, PAE and LME must be in place before CR0.PG, the write
  // that activates long mode. Instruction fetches go on across it because the tables map this code
  // at its own address.
  WriteCr3((UINTN)PageTableBase);
  WriteCr4(ReadCr4() | CR4_LONG_MODE_BITS);
  WriteMsr(MSR_IA32_EFER, ReadMsr(MSR_IA32_EFER) | EFER_LME);
  WriteCr0(ReadCr0() | CR0_PG);
  FarJumpToLongMode(LONG_MODE_CODE_SELECTOR, LONG_MODE_DATA_SELECTOR, EntryPoint, HobList);
}
