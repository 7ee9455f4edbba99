// The switch to permanent memory: move the interrupt table, copy the record,
// load the core's own file and enter the copy on the new stack.
#include "core/debug_events.h"
#include "core/dispatcher.h"
#include "core/firmware_volume.h"
#include "core/memory_services.h"
#include "core/pei_main.h"
#include "core/status_codes.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/primitives.h"
#include "platform/services_pointer.h"

namespace {

// The main routine of the image the second entry runs, as PeiCore's type.
typedef EFI_STATUS(EFIAPI *CORE_MAIN_ROUTINE)(VOID *SecCoreData, VOID *PpiList, VOID *OldCoreData);

// Stops where the main routine returns: nothing waits for it on this stack.
[[nodiscard]] EFI_STATUS EFIAPI RunningImageMain(VOID *SecCoreData, VOID *PpiList, VOID *OldCoreData) {
  (VOID) PeiCore((CONST EFI_SEC_PEI_HAND_OFF *)SecCoreData, (CONST EFI_PEI_PPI_DESCRIPTOR *)PpiList, OldCoreData);
  CpuDeadLoop();
}

// A switch that cannot be made stops here, as the core stops on its other
// fatal errors: the phase cannot go on in temporary RAM, whose stack and
// record the dispatch has left behind.
[[noreturn]] VOID SwitchFailed(CONST EFI_PEI_SERVICES **PeiServices) {
  PeiReportCoreError(PeiServices, PEI_ERROR_MAJOR, PEI_CORE_EC_SWITCH_FAILED);
  CpuDeadLoop();
}

VOID MoveInterruptTable(CONST EFI_PEI_SERVICES **PeiServices) {
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  VOID *Block = nullptr;
  if ((*PeiServices)->AllocatePool(PeiServices, (UINTN)Idtr.Limit + 5, &Block) != EFI_SUCCESS) {
    SwitchFailed(PeiServices);
  }
  UINT8 *NewTable = (UINT8 *)Block + sizeof(UINT32);
  CopyMem(NewTable, (CONST VOID *)Idtr.Base, (UINTN)Idtr.Limit + 1);
  Idtr.Base = (UINTN)NewTable;
  WriteIdtr(&Idtr);
  WriteServicesPointer(PeiServices);
}

// The copy's main routine. A core that runs from the image in its own file
// (as on a real machine, in place in flash) finds it at the distance its own
// main routine lies from its own entry point. A core that runs from elsewhere
// (the board's, whose file holds a forwarding stub) calls the copy's entry
// point, which takes the main routine's arguments and passes them on.
UINT64 CopyMainRoutine(EFI_PEI_FILE_HANDLE CoreFile, UINT64 CopyEntryPoint) {
  UINTN Running = (UINTN)&PeiCoreEntryPoint;
  UINTN FileBegin = (UINTN)CoreFile;
  UINTN FileEnd = FileBegin + EFI_SIZE24(((CONST EFI_FFS_FILE_HEADER *)CoreFile)->Size);
  if (Running <= FileBegin || Running >= FileEnd) return CopyEntryPoint;
  return CopyEntryPoint + (UINT64)((INT64)(UINTN)&PeiCore - (INT64)Running);
}

// When the core's own file is missing or does not load, the running image's
// main routine is used: it stays mapped in flash, so the second entry runs
// correctly, only not from a copy in memory.
CORE_MAIN_ROUTINE LoadCoreCopy(PEI_CORE_PRIVATE *Private, EFI_PEI_FILE_HANDLE *LoadedFile) {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);
  EFI_PEI_FILE_HANDLE CoreFile = nullptr;
  if (PeiFindFileEx(Private->Fv[0].FvHeader, nullptr, EFI_FV_FILETYPE_PEI_CORE, &CoreFile, nullptr) == EFI_SUCCESS) {
    EFI_PHYSICAL_ADDRESS EntryPoint = 0;
    UINT32 AuthenticationState = 0;
    if (PeiLoadPeim(PeiServices, CoreFile, &EntryPoint, &AuthenticationState) == EFI_SUCCESS && EntryPoint != 0) {
      *LoadedFile = CoreFile;
      return (CORE_MAIN_ROUTINE)(UINTN)CopyMainRoutine(CoreFile, EntryPoint);
    }
  }
  return RunningImageMain;
}

// Where the switch puts the stack: the top of the range the stack takes at
// the bottom of permanent memory, less the 16 bytes SwitchStack is given.
UINT32 NewStackTop(CONST PEI_CORE_PRIVATE *Private) { return (UINT32)(Private->MemoryBase + Private->StackSize - 16); }

// On the new stack: loads the core's copy, then enters it. Loading (the
// section search, the header reads, the relocation) is the deepest call
// chain of the phase; made here it takes none of the temporary RAM, where
// the record it updates stays until the copy's main routine takes over
// from the pool copy. A main routine that returns has its status passed on
// to what the switch returns to: nothing on a board, the emulation's report.
[[nodiscard]] EFI_STATUS EFIAPI LoadCopyAndEnter(VOID *SecCoreData, VOID *Record, VOID *RecordCopy) {
  auto *Private = (PEI_CORE_PRIVATE *)Record;
  EFI_PEI_FILE_HANDLE CoreFile = nullptr;
  CORE_MAIN_ROUTINE Main = LoadCoreCopy(Private, &CoreFile);
  PEI_DEBUG_MEMORY_SWITCH Event = {NewStackTop(Private), (UINTN)Main,         (UINTN)CoreFile,
                                   (UINTN)RecordCopy,    CoreFile != nullptr, 0};
  DebugAgentEvent(PEI_DEBUG_EVENT_MEMORY_SWITCH, &Event, sizeof(Event));
  return Main(SecCoreData, nullptr, RecordCopy);
}

}  // namespace

VOID PeiSwitchToPermanentMemory(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_CORE_PRIVATE *Private) {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);
  Private->CurrentPeim++;
  Private->ResumedAfterSwitch = TRUE;

  MoveInterruptTable(PeiServices);

  // The record lives on the stack that is about to be left: a copy in pool
  // outlives the switch, and the second entry copies it once more into its
  // own frame on the new stack, where the record lives from then on.
  VOID *RecordCopy = nullptr;
  if ((*PeiServices)->AllocatePool(PeiServices, sizeof(PEI_CORE_PRIVATE), &RecordCopy) != EFI_SUCCESS) {
    SwitchFailed(PeiServices);
  }
  CopyMem(RecordCopy, Private, sizeof(PEI_CORE_PRIVATE));

  SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)&LoadCopyAndEnter, (VOID *)SecCoreData, Private, RecordCopy,
              (VOID *)(UINTN)NewStackTop(Private));
}
