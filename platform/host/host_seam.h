// The seam between the firmware's primitives and the emulated board on the
// host. The board fills in one table before it starts a boot; the firmware
// never sees anything of the board beyond these calls.
#pragma once

#include "efi_types.h"
#include "platform/primitives.h"

struct PLATFORM_HOST_SEAM {
  UINT32 (*PortRead)(VOID *Board, UINT16 Port, UINT8 Width);  // Width in bytes: 1, 2 or 4
  VOID (*PortWrite)(VOID *Board, UINT16 Port, UINT8 Width, UINT32 Value);
  UINT64 (*ReadMsr)(VOID *Board, UINT32 Index);
  VOID (*WriteMsr)(VOID *Board, UINT32 Index, UINT64 Value);
  VOID (*ReadIdtr)(VOID *Board, IA32_DESCRIPTOR *Idtr);
  VOID (*WriteIdtr)(VOID *Board, CONST IA32_DESCRIPTOR *Idtr);
  [[noreturn]] VOID (*SwitchStack)(VOID *Board, SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                                   VOID *Context3, VOID *NewStack);
  [[noreturn]] VOID (*DeadLoop)(VOID *Board);
  VOID *Board;
  // NULL when the board does not record debug events.
  VOID (*DebugAgentEvent)(VOID *Board, UINT32 Event, CONST VOID *Data, UINTN DataSize);
};

// Installed by the board; NULL while no board is attached.
extern "C" CONST PLATFORM_HOST_SEAM *gPlatformHostSeam;
