// The firmware's only way to the hardware: port I/O, MSRs, CPUID, the
// control registers, the interrupt table register, the stack switch, the
// jump into long mode and the dead loop, and the events a debugger may
// listen to. On ia32 the hardware ones are single instructions;
// on the host every one crosses the seam to the emulated board.
#pragma once

#include "efi_types.h"

#pragma pack(push, 1)
struct IA32_DESCRIPTOR {
  UINT16 Limit;
  UINTN Base;
};
#pragma pack(pop)
static_assert(sizeof(IA32_DESCRIPTOR) == 2 + sizeof(UINTN), "as SIDT stores it: 6 bytes on IA-32");

typedef VOID(EFIAPI *SWITCH_STACK_ENTRY_POINT)(VOID *Context1, VOID *Context2, VOID *Context3);

extern "C" {
UINT8 PostCodeOut(UINT8 Value);
UINT8 PortIn8(UINT16 Port);
UINT16 PortIn16(UINT16 Port);
UINT32 PortIn32(UINT16 Port);
UINT64 PortIn64(UINT16 Port);
UINT8 PortOut8(UINT16 Port, UINT8 Value);
UINT16 PortOut16(UINT16 Port, UINT16 Value);
UINT32 PortOut32(UINT16 Port, UINT32 Value);
VOID PortOut64(UINT16 Port, UINT64 Value);
UINT64 ReadMsr(UINT32 Index);
VOID WriteMsr(UINT32 Index, UINT64 Value);
VOID ReadIdtr(IA32_DESCRIPTOR *Idtr);
VOID WriteIdtr(CONST IA32_DESCRIPTOR *Idtr);

// CPUID of a leaf (sub-leaf 0); any output pointer may be NULL.
VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// Control registers 0, 3 and 4.
UINTN ReadCr0(VOID);
VOID WriteCr0(UINTN Value);
UINTN ReadCr3(VOID);
VOID WriteCr3(UINTN Value);
UINTN ReadCr4(VOID);
VOID WriteCr4(UINTN Value);

// With paging, PAE and EFER.LME already on (compatibility mode): a far jump
// through the 64-bit code segment CodeSelector, then in 64-bit mode RAX, RBX,
// RCX and RDX cleared, RCX = Argument and RBX = EntryPoint, DS, ES and SS =
// DataSelector, the stack pointer rounded down to 16 bytes where it is, and
// a call of EntryPoint. Nothing comes back; should the callee return, the
// processor stops there.
[[noreturn]] VOID FarJumpToLongMode(UINT16 CodeSelector, UINT16 DataSelector, UINT32 EntryPoint, UINT32 Argument);

// Loads the stack pointer with NewStack and calls EntryPoint on that stack.
[[noreturn]] VOID SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *Context3,
                              VOID *NewStack);

// Hands an event and its record to a debug agent, if one listens. On a board
// without one this does nothing; the firmware never depends on it.
VOID DebugAgentEvent(UINT32 Event, CONST VOID *Data, UINTN DataSize);

// Trace points around one status code report, so a listener can tell which
// report caused the output in between. Like the debug agent, nothing depends
// on them.
VOID StatusCodeTraceBegin(UINT32 Type, UINT32 Value, UINT32 Instance);
VOID StatusCodeTraceEnd(VOID);

// The core runs from permanent memory and needs the temporary RAM no more:
// a board whose cache holds it gives the cache back. Nothing may read or
// write temporary RAM afterwards. On a machine whose temporary RAM is
// ordinary RAM this does nothing.
VOID TemporaryRamDone(VOID);

// Stops the processor for good; on the host the board takes control back.
[[noreturn]] VOID CpuDeadLoop(VOID);
}
