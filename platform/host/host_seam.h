// The seam between the firmware's primitives and the emulated board on the
// host. The board fills in one table before it starts a boot; the firmware
// never sees anything of the board beyond these calls.
#pragma once

#include "efi_types.h"
#include "platform/primitives.h"

struct PLATFORM_HOST_SEAM {
  VOID *Board;                                                // handed back as the first argument of every member
  UINT32 (*PortRead)(VOID *Board, UINT16 Port, UINT8 Width);  // Width in bytes: 1, 2 or 4
  VOID (*PortWrite)(VOID *Board, UINT16 Port, UINT8 Width, UINT32 Value);
  UINT64 (*ReadMsr)(VOID *Board, UINT32 Index);
  VOID (*WriteMsr)(VOID *Board, UINT32 Index, UINT64 Value);
  VOID (*ReadIdtr)(VOID *Board, IA32_DESCRIPTOR *Idtr);
  VOID (*WriteIdtr)(VOID *Board, CONST IA32_DESCRIPTOR *Idtr);
  VOID (*Cpuid)(VOID *Board, UINT32 Leaf, UINT32 Registers[4]);  // EAX, EBX, ECX, EDX
  UINT64 (*ReadControlRegister)(VOID *Board, UINT8 Number);
  VOID (*WriteControlRegister)(VOID *Board, UINT8 Number, UINT64 Value);
  // These three never return. A pointer member cannot say so in standard C++,
  // so the primitives that call them keep that promise themselves.
  VOID(*SwitchStack)
  (VOID *Board, SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *Context3, VOID *NewStack);
  VOID (*DeadLoop)(VOID *Board);
  VOID (*FarJumpToLongMode)(VOID *Board, UINT16 CodeSelector, UINT16 DataSelector, UINT32 EntryPoint, UINT32 Argument);
  VOID (*TemporaryRamDone)(VOID *Board);
  // Listeners, NULL when the board does not record them.
  VOID (*DebugAgentEvent)(VOID *Board, UINT32 Event, CONST VOID *Data, UINTN DataSize);
  VOID (*StatusCodeBegin)(VOID *Board, UINT32 Type, UINT32 Value, UINT32 Instance);
  VOID (*StatusCodeEnd)(VOID *Board);
};

// Installed by the board; NULL while no board is attached.
extern "C" CONST PLATFORM_HOST_SEAM *gPlatformHostSeam;
