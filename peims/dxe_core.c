/* A small DXE core: entered in 64-bit mode with the HOB list as its one
   argument, it walks the list and leaves what it found in gSummary, then
   returns (a real DXE core never would). */
#include "dxe_core_summary.h"
#include "memory_type_information.h"
#include "pei_hob.h"
#include "peim_lib.h"

static CONST EFI_GUID kModuleHobGuid = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;
static CONST EFI_GUID kMemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;

/* In .data, so the marker is in the image before the module runs; volatile
   keeps every store. */
volatile SAMPLE_DXE_SUMMARY gSummary = {.Marker = SAMPLE_DXE_SUMMARY_MARKER};

static VOID NoteRange(CONST EFI_HOB_GENERIC_HEADER *Hob, UINT32 Type, UINT64 Base, UINT64 Length,
                      CONST EFI_GUID *Name) {
  /* The count goes up before the bounds check, so it gives how many ranges were met, not how many
     were kept. With 40 ranges RangeCount ends at 40 while only slots 0 to 31 are filled; a reader
     must clamp it. */
  UINT32 Index = gSummary.RangeCount++;
  if (Index >= SAMPLE_DXE_MAX_RANGES) return;
  volatile SAMPLE_DXE_RANGE *Range = &gSummary.Ranges[Index];
  Range->HobType = Hob->HobType;
  Range->Type = Type;
  Range->Base = Base;
  Range->Length = Length;
  /* The cast drops volatile because memcpy takes a plain pointer. */
  memcpy((VOID *)&Range->Name, Name, sizeof(EFI_GUID));
}

/* Both volume HOB types share this one array in list order, and HobType tells them apart.
   VolumeCount can pass the array size just as RangeCount can. */
static VOID NoteVolume(CONST EFI_HOB_GENERIC_HEADER *Hob, UINT64 Base, UINT64 Length) {
  UINT32 Index = gSummary.VolumeCount++;
  if (Index >= SAMPLE_DXE_MAX_VOLUMES) return;
  gSummary.Volumes[Index].HobType = Hob->HobType;
  gSummary.Volumes[Index].Base = Base;
  gSummary.Volumes[Index].Length = Length;
}

/* Counts the HOB by type first, then copies out details. A HOB too short for its type's structure
   is therefore still counted but adds no details, since each case checks HobLength before it reads
   past the generic header. */
static VOID NoteHob(CONST EFI_HOB_GENERIC_HEADER *Hob) {
  /* This test also keeps the index inside CountByType: type 15 is counted in its own slot, type 16
     falls through to OtherCount. */
  if (Hob->HobType < SAMPLE_DXE_COUNTED_TYPES) {
    gSummary.CountByType[Hob->HobType]++;
  } else if (Hob->HobType == EFI_HOB_TYPE_UNUSED) {
    gSummary.UnusedCount++;
  } else {
    gSummary.OtherCount++;
  }
  switch (Hob->HobType) {
    case EFI_HOB_TYPE_HANDOFF:
      if (Hob->HobLength >= sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
        gSummary.BootMode = ((CONST EFI_HOB_HANDOFF_INFO_TABLE *)Hob)->BootMode;
      }
      break;
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
      if (Hob->HobLength < sizeof(EFI_HOB_MEMORY_ALLOCATION)) break;
      CONST EFI_HOB_MEMORY_ALLOCATION_HEADER *Allocation = &((CONST EFI_HOB_MEMORY_ALLOCATION *)Hob)->AllocDescriptor;
      NoteRange(Hob, Allocation->MemoryType, Allocation->MemoryBaseAddress, Allocation->MemoryLength,
                &Allocation->Name);
      /* A module allocation is the plain allocation HOB with two more fields at its end, so both
         the length and the name must match before they are read. It has already been noted as a
         range above; if several match, the last one stays in the summary. */
      if (Hob->HobLength >= sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE) &&
          PeimSameGuid(&Allocation->Name, &kModuleHobGuid)) {
        CONST EFI_HOB_MEMORY_ALLOCATION_MODULE *Module = (CONST EFI_HOB_MEMORY_ALLOCATION_MODULE *)Hob;
        gSummary.ModuleFound = 1;
        memcpy((VOID *)&gSummary.ModuleName, &Module->ModuleName, sizeof(EFI_GUID));
        gSummary.ModuleBase = Allocation->MemoryBaseAddress;
        gSummary.ModuleLength = Allocation->MemoryLength;
        gSummary.ModuleEntryPoint = Module->EntryPoint;
      }
      break;
    }
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
      if (Hob->HobLength < sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) break;
      CONST EFI_HOB_RESOURCE_DESCRIPTOR *Resource = (CONST EFI_HOB_RESOURCE_DESCRIPTOR *)Hob;
      NoteRange(Hob, Resource->ResourceType, Resource->PhysicalStart, Resource->ResourceLength, &Resource->Owner);
      break;
    }
    case EFI_HOB_TYPE_GUID_EXTENSION:
      if (Hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
          PeimSameGuid(&((CONST EFI_HOB_GUID_TYPE *)Hob)->Name, &kMemoryTypeInformationGuid)) {
        /* What follows the 24 bytes of header and name is the data: a HobLength of 88 gives 64.
           Any padding counted in HobLength is included. */
        gSummary.MemoryTypeInformationSize = Hob->HobLength - (UINT32)sizeof(EFI_HOB_GUID_TYPE);
      }
      break;
    case EFI_HOB_TYPE_FV:
      if (Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME)) {
        CONST EFI_HOB_FIRMWARE_VOLUME *Volume = (CONST EFI_HOB_FIRMWARE_VOLUME *)Hob;
        NoteVolume(Hob, Volume->BaseAddress, Volume->Length);
      }
      break;
    case EFI_HOB_TYPE_FV2:
      if (Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME2)) {
        CONST EFI_HOB_FIRMWARE_VOLUME2 *Volume = (CONST EFI_HOB_FIRMWARE_VOLUME2 *)Hob;
        NoteVolume(Hob, Volume->BaseAddress, Volume->Length);
      }
      break;
    default: break;
  }
}

/* Walks the list from HobList and always returns EFI_SUCCESS; the outcome is in gSummary. A NULL
   list skips the loop and leaves HobCount and Complete at 0. */
EFI_STATUS EFIAPI EntryPoint(VOID *HobList) {
  /* Taking the address of a volatile local gives it a real place on the stack, which shows what
     stack the module was started on. */
  volatile UINT8 OnTheStack = 0;
  gSummary.HobList = (UINT64)(UINTN)HobList;
  gSummary.StackAddress = (UINT64)(UINTN)&OnTheStack;
  CONST EFI_HOB_GENERIC_HEADER *Hob = (CONST EFI_HOB_GENERIC_HEADER *)HobList;
  /* The cap ends a walk that never meets an end marker; Complete then stays 0. */
  for (UINT32 Walked = 0; Hob != NULL && Walked < SAMPLE_DXE_MAX_HOBS; Walked++) {
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      gSummary.Complete = 1;
      break;
    }
    /* A length below the header size cannot be a HOB, and a length of 0 would keep the walk on the
       same spot. Stopping here leaves Complete at 0. */
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) break;
    gSummary.HobCount++;
    NoteHob(Hob);
    Hob = (CONST EFI_HOB_GENERIC_HEADER *)((CONST UINT8 *)Hob + Hob->HobLength);
  }
  /* Set last and on every path, so Ran alone does not mean that the whole list was read; check
     Complete for that. */
  gSummary.Ran = 1;
  return EFI_SUCCESS;
}
