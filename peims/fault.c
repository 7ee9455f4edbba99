/* Misbehaves on purpose, as its file's mode section asks, so that the board's
   fault reports can be shown and tested on a real module. Each misdeed has a
   routine of its own, so that the report can name it. */
#include "fault_modes.h"
#include "peim_lib.h"
#include "pi_firmware_volume.h"
#include "ppi/cpu_io.h"

/* Read only: a module in place cannot write its data. */
static volatile CONST UINT32 gZero = 0;

/* Bytes of an erased flash part: not an instruction. Not static, so that
   the module's symbols name it. */
CONST UINT8 gErasedBytes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

typedef VOID (*DATA_AS_CODE)(VOID);

__attribute__((noinline)) static VOID JumpIntoData(VOID) { ((DATA_AS_CODE)(UINTN)gErasedBytes)(); }

__attribute__((noinline)) static UINT32 ReadUnmapped(VOID) {
  return *(volatile UINT32 *)(UINTN)SAMPLE_FAULT_UNMAPPED_ADDRESS;
}

__attribute__((noinline)) static VOID IllegalInstruction(VOID) { __builtin_trap(); }

__attribute__((noinline)) static UINT32 DivideByZero(UINT32 Value) { return Value / gZero; }

__attribute__((noinline)) static VOID NeverReturn(VOID) {
  volatile UINT32 Turns = 0;
  for (;;) Turns++;
}

__attribute__((noinline)) static VOID PollForever(CONST EFI_PEI_SERVICES **PeiServices) {
  for (;;) (*PeiServices)->CpuIo->IoRead8(PeiServices, (*PeiServices)->CpuIo, 0x64);
}

__attribute__((noinline)) static VOID WriteOwnCode(VOID *Code) { *(volatile UINT8 *)Code = 0xCC; }

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  static CONST EFI_GUID kModeGuid = SAMPLE_FAULT_MODE_GUID;
  VOID *Section = NULL;
  if ((*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_FREEFORM_SUBTYPE_GUID, FileHandle, &Section) !=
          EFI_SUCCESS ||
      !PeimSameGuid((CONST EFI_GUID *)Section, &kModeGuid)) {
    return EFI_SUCCESS;
  }
  switch (((CONST UINT8 *)Section)[sizeof(EFI_GUID)]) {
    case SAMPLE_FAULT_JUMP_INTO_DATA: JumpIntoData(); break;
    case SAMPLE_FAULT_UNMAPPED_READ: return ReadUnmapped();
    case SAMPLE_FAULT_ILLEGAL_INSTRUCTION: IllegalInstruction(); break;
    case SAMPLE_FAULT_DIVIDE_BY_ZERO: return DivideByZero((UINT32)(UINTN)FileHandle);
    case SAMPLE_FAULT_NEVER_RETURNS: NeverReturn(); break;
    case SAMPLE_FAULT_POLLS_FOREVER: PollForever(PeiServices); break;
    case SAMPLE_FAULT_WRITE_OWN_CODE: WriteOwnCode((VOID *)EntryPoint); break;
    default: break;
  }
  return EFI_SUCCESS;
}
