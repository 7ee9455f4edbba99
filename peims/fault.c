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

__attribute__((noinline)) static UINT32 ReadTemporaryRam(VOID) {
  return *(volatile UINT32 *)(UINTN)SAMPLE_FAULT_TEMPORARY_RAM_ADDRESS;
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

/* A page of locals a frame, touched at both ends, and no tail call: each
   level holds its frame until the deepest returns. */
__attribute__((noinline)) static UINT32 RecurseInPages(UINT32 Frames) {
  volatile UINT8 Page[4096];
  Page[0] = (UINT8)Frames;
  Page[sizeof(Page) - 1] = (UINT8)(Frames >> 8);
  if (Frames == 0) return Page[0];
  return RecurseInPages(Frames - 1) + Page[0] + Page[sizeof(Page) - 1];
}

/* What a wild write leaves: bytes that, read as counts or pointers, lead
   nowhere sound. */
__attribute__((noinline)) static VOID WriteGarbage(VOID *Target) {
  volatile UINT8 *Bytes = (volatile UINT8 *)Target;
  UINT32 State = 0x2545F491u;
  for (UINT32 Index = 0; Index < SAMPLE_FAULT_WRECK_SIZE; Index++) {
    State = State * 1664525u + 1013904223u;
    Bytes[Index] = (UINT8)(State >> 24);
  }
}

__attribute__((noinline)) static VOID WreckHobList(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *HobList = NULL;
  if ((*PeiServices)->GetHobList(PeiServices, &HobList) == EFI_SUCCESS) WriteGarbage(HobList);
}

__attribute__((noinline)) static VOID WriteStrayCmos(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  CpuIo->IoWrite8(PeiServices, CpuIo, 0x70, SAMPLE_FAULT_STRAY_CMOS_REGISTER | 0x80);
  CpuIo->IoWrite8(PeiServices, CpuIo, 0x71, SAMPLE_FAULT_STRAY_CMOS_VALUE);
}

__attribute__((noinline)) static VOID WriteStrayMemory(VOID) {
  *(volatile UINT8 *)(UINTN)SAMPLE_FAULT_STRAY_MEMORY_ADDRESS = SAMPLE_FAULT_STRAY_CMOS_VALUE;
}

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  static CONST EFI_GUID kModeGuid = SAMPLE_FAULT_MODE_GUID;
  VOID *Section = NULL;
  if ((*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_FREEFORM_SUBTYPE_GUID, FileHandle, &Section) !=
          EFI_SUCCESS ||
      !PeimSameGuid((CONST EFI_GUID *)Section, &kModeGuid)) {
    return EFI_SUCCESS;
  }
  CONST UINT8 *Mode = (CONST UINT8 *)Section + sizeof(EFI_GUID);
  switch (Mode[0]) {
    case SAMPLE_FAULT_JUMP_INTO_DATA: JumpIntoData(); break;
    case SAMPLE_FAULT_UNMAPPED_READ: return ReadUnmapped();
    case SAMPLE_FAULT_TEMPORARY_RAM_READ: return ReadTemporaryRam();
    case SAMPLE_FAULT_ILLEGAL_INSTRUCTION: IllegalInstruction(); break;
    case SAMPLE_FAULT_DIVIDE_BY_ZERO: return DivideByZero((UINT32)(UINTN)FileHandle);
    case SAMPLE_FAULT_NEVER_RETURNS: NeverReturn(); break;
    case SAMPLE_FAULT_POLLS_FOREVER: PollForever(PeiServices); break;
    case SAMPLE_FAULT_WRITE_OWN_CODE: WriteOwnCode((VOID *)EntryPoint); break;
    case SAMPLE_FAULT_STACK_FRAMES: return RecurseInPages((UINT32)Mode[1] | (UINT32)Mode[2] << 8) == 0;
    case SAMPLE_FAULT_WRECK_PPI_DATABASE: WriteGarbage((UINT8 *)PeiServices + SAMPLE_FAULT_WRECK_PPI_OFFSET); break;
    case SAMPLE_FAULT_WRECK_HOB_LIST: WreckHobList(PeiServices); break;
    case SAMPLE_FAULT_STRAY_CMOS_WRITE: WriteStrayCmos(PeiServices); break;
    case SAMPLE_FAULT_STRAY_MEMORY_WRITE: WriteStrayMemory(); break;
    default: break;
  }
  return EFI_SUCCESS;
}
