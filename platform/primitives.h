// The firmware's only way to the hardware: port I/O, MSRs, the interrupt
// table register, the stack switch and the dead loop, and the events a
// debugger may listen to. On ia32 the hardware ones are single instructions;
// on the host every one crosses the seam to the emulated board.
#pragma once

#include "efi_types.h"

#pragma pack(push, 1)
struct IA32_DESCRIPTOR {
  UINT16 Limit;
  UINTN Base;
};
#pragma pack(pop)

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

// Stops the processor for good; on the host the board takes control back.
[[noreturn]] VOID CpuDeadLoop(VOID);
}
