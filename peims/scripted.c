/* Plays the PEIM its file's script describes (script_format.h): one module
   for every PEIM of a layout made at run time. It runs in place before
   memory and keeps nothing writable of its own: what it installs comes from
   the pool, and the number of times it started lives in a HOB. It uses no
   pointer initialised at link time, so its image needs no relocation and
   runs wherever its file lies. */
#include "pei_hob.h"
#include "peim_lib.h"
#include "pi_firmware_volume.h"
#include "ppi/firmware_volume_info.h"
#include "script_format.h"

static CONST EFI_GUID kPpis[SAMPLE_SCRIPT_PPIS] = SAMPLE_SCRIPT_PPI_GUIDS;
static CONST EFI_GUID kScriptSectionGuid = SAMPLE_SCRIPT_SECTION_GUID;
static CONST EFI_GUID kStartsHobGuid = SAMPLE_SCRIPT_STARTS_HOB_GUID;
static CONST EFI_GUID kVolumeInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
static CONST EFI_GUID kFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;

/* A notification and what it does the first time it runs. */
typedef struct {
  EFI_PEI_NOTIFY_DESCRIPTOR Descriptor;
  UINT32 Install;
  UINT32 Ran;
} SCRIPTED_NOTIFY;

static EFI_STATUS InstallNumbered(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Ppi) {
  if (Ppi >= SAMPLE_SCRIPT_OWN_PPIS) return EFI_INVALID_PARAMETER;
  return PeimInstallPoolPpi(PeiServices, &kPpis[Ppi], NULL);
}

/* The notification descriptor comes first in the block, which moves with
   the HOB list: what it does is found from the descriptor the core passes. */
static EFI_STATUS EFIAPI Notified(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  (VOID) Ppi;
  SCRIPTED_NOTIFY *Notify = (SCRIPTED_NOTIFY *)Descriptor;
  if (Notify->Ran) return EFI_SUCCESS;
  Notify->Ran = 1;
  return InstallNumbered((CONST EFI_PEI_SERVICES **)PeiServices, Notify->Install);
}

static EFI_STATUS Reinstall(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Old, UINT32 New) {
  if (Old >= SAMPLE_SCRIPT_PPIS || New >= SAMPLE_SCRIPT_OWN_PPIS) return EFI_INVALID_PARAMETER;
  EFI_PEI_PPI_DESCRIPTOR *Installed = NULL;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &kPpis[Old], 0, &Installed, NULL);
  if (Status != EFI_SUCCESS) return Status;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
  Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Descriptor), (VOID **)&Descriptor);
  if (Status != EFI_SUCCESS) return Status;
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = (EFI_GUID *)&kPpis[New];
  Descriptor->Ppi = NULL;
  return (*PeiServices)->ReInstallPpi(PeiServices, Installed, Descriptor);
}

static EFI_STATUS Announce(CONST EFI_PEI_SERVICES **PeiServices, CONST SAMPLE_SCRIPT *Script, UINT32 Volume) {
  if (Volume >= SAMPLE_SCRIPT_VOLUMES) return EFI_INVALID_PARAMETER;
  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *Info = NULL;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Info), (VOID **)&Info);
  if (Status != EFI_SUCCESS) return Status;
  Info->FvFormat = kFfs2Guid;
  Info->FvInfo = (VOID *)(UINTN)Script->Volumes[Volume];
  Info->FvInfoSize = 0;
  Info->ParentFvName = NULL;
  Info->ParentFileName = NULL;
  return PeimInstallPoolPpi(PeiServices, &kVolumeInfoPpiGuid, Info);
}

static EFI_STATUS Notify(CONST EFI_PEI_SERVICES **PeiServices, CONST SAMPLE_SCRIPT_ACTION *Action) {
  if (Action->Ppi >= SAMPLE_SCRIPT_PPIS) return EFI_INVALID_PARAMETER;
  SCRIPTED_NOTIFY *Notify = NULL;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Notify), (VOID **)&Notify);
  if (Status != EFI_SUCCESS) return Status;
  UINTN Kind = (Action->Flags & SAMPLE_SCRIPT_NOTIFY_DISPATCH) != 0 ? EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH
                                                                    : EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
  Notify->Descriptor.Flags = Kind | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Notify->Descriptor.Guid = (EFI_GUID *)&kPpis[Action->Ppi];
  Notify->Descriptor.Notify = Notified;
  Notify->Install = Action->Other;
  Notify->Ran = 0;
  return (*PeiServices)->NotifyPpi(PeiServices, &Notify->Descriptor);
}

static VOID Run(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle, CONST SAMPLE_SCRIPT *Script,
                CONST SAMPLE_SCRIPT_ACTION *Action, UINT32 Count) {
  for (UINT32 Index = 0; Index < Count; Index++, Action++) {
    switch (Action->Op) {
      case SAMPLE_SCRIPT_INSTALL: InstallNumbered(PeiServices, Action->Ppi); break;
      case SAMPLE_SCRIPT_REINSTALL: Reinstall(PeiServices, Action->Ppi, Action->Other); break;
      case SAMPLE_SCRIPT_INSTALL_MEMORY:
        (*PeiServices)->InstallPeiMemory(PeiServices, SAMPLE_SCRIPT_MEMORY_BASE, SAMPLE_SCRIPT_MEMORY_SIZE);
        break;
      case SAMPLE_SCRIPT_SHADOW: (*PeiServices)->RegisterForShadow(FileHandle); break;
      case SAMPLE_SCRIPT_ANNOUNCE: Announce(PeiServices, Script, Action->Ppi); break;
      case SAMPLE_SCRIPT_NOTIFY: Notify(PeiServices, Action); break;
      default: break;
    }
  }
}

/* How often this file's PEIM started before, counting this start. */
static UINT32 CountStart(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle) {
  VOID *List = NULL;
  (*PeiServices)->GetHobList(PeiServices, &List);
  for (EFI_HOB_GENERIC_HEADER *Hob = (EFI_HOB_GENERIC_HEADER *)List;
       Hob != NULL && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength != 0;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    if (Hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION ||
        !PeimSameGuid(&((EFI_HOB_GUID_TYPE *)Hob)->Name, &kStartsHobGuid)) {
      continue;
    }
    SAMPLE_SCRIPT_STARTS *Starts = (SAMPLE_SCRIPT_STARTS *)((EFI_HOB_GUID_TYPE *)Hob + 1);
    if (Starts->FileHandle == (UINT64)(UINTN)FileHandle) return ++Starts->Starts;
  }
  EFI_HOB_GUID_TYPE *Hob = NULL;
  if ((*PeiServices)
          ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                      sizeof(EFI_HOB_GUID_TYPE) + sizeof(SAMPLE_SCRIPT_STARTS), (VOID **)&Hob) == EFI_SUCCESS) {
    Hob->Name = kStartsHobGuid;
    SAMPLE_SCRIPT_STARTS *Starts = (SAMPLE_SCRIPT_STARTS *)(Hob + 1);
    Starts->FileHandle = (UINT64)(UINTN)FileHandle;
    Starts->Starts = 1;
    Starts->Reserved = 0;
  }
  return 1;
}

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_FREEFORM_SUBTYPE_GUID_SECTION *Section = NULL;
  VOID *Data = NULL;
  if ((*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_FREEFORM_SUBTYPE_GUID, FileHandle, &Data) !=
      EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  Section = (EFI_FREEFORM_SUBTYPE_GUID_SECTION *)((UINT8 *)Data - sizeof(EFI_COMMON_SECTION_HEADER));
  if (!PeimSameGuid(&Section->SubTypeGuid, &kScriptSectionGuid)) return EFI_NOT_FOUND;
  CONST SAMPLE_SCRIPT *Script = (CONST SAMPLE_SCRIPT *)(Section + 1);
  CONST SAMPLE_SCRIPT_ACTION *Actions = (CONST SAMPLE_SCRIPT_ACTION *)(Script + 1);
  if (CountStart(PeiServices, FileHandle) == 1) {
    Run(PeiServices, FileHandle, Script, Actions, Script->FirstCount);
  } else {
    Run(PeiServices, FileHandle, Script, Actions + Script->FirstCount, Script->LaterCount);
  }
  return EFI_SUCCESS;
}
