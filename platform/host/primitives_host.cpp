// Host implementation of the primitives: every access crosses the seam to the
// board, one access per call, so the board's trace shows exactly what the
// firmware did.
#include "platform/host/host_seam.h"
#include "platform/primitives.h"

extern "C" {

// The functions below use this pointer without testing it, so a board must be attached before
// firmware code runs. Only the address is kept: the table has to outlive its use.
CONST PLATFORM_HOST_SEAM *gPlatformHostSeam = nullptr;

// The seam returns 32 bits for each width and the cast keeps the low ones: 0x1234 from the board
// reads as 0x34 here.
UINT8 PortIn8(UINT16 Port) { return (UINT8)gPlatformHostSeam->PortRead(gPlatformHostSeam->Board, Port, 1); }

UINT16 PortIn16(UINT16 Port) { return (UINT16)gPlatformHostSeam->PortRead(gPlatformHostSeam->Board, Port, 2); }

UINT32 PortIn32(UINT16 Port) { return gPlatformHostSeam->PortRead(gPlatformHostSeam->Board, Port, 4); }

// Returns the value that was passed in, not one read back, so a write adds no read to the board's
// trace.
UINT8 PortOut8(UINT16 Port, UINT8 Value) {
  gPlatformHostSeam->PortWrite(gPlatformHostSeam->Board, Port, 1, Value);
  return Value;
}

UINT16 PortOut16(UINT16 Port, UINT16 Value) {
  gPlatformHostSeam->PortWrite(gPlatformHostSeam->Board, Port, 2, Value);
  return Value;
}

UINT32 PortOut32(UINT16 Port, UINT32 Value) {
  gPlatformHostSeam->PortWrite(gPlatformHostSeam->Board, Port, 4, Value);
  return Value;
}

UINT64 ReadMsr(UINT32 Index) { return gPlatformHostSeam->ReadMsr(gPlatformHostSeam->Board, Index); }

VOID WriteMsr(UINT32 Index, UINT64 Value) { gPlatformHostSeam->WriteMsr(gPlatformHostSeam->Board, Index, Value); }

// The board writes the descriptor straight into the caller's storage.
VOID ReadIdtr(IA32_DESCRIPTOR *Idtr) { gPlatformHostSeam->ReadIdtr(gPlatformHostSeam->Board, Idtr); }

VOID WriteIdtr(CONST IA32_DESCRIPTOR *Idtr) { gPlatformHostSeam->WriteIdtr(gPlatformHostSeam->Board, Idtr); }

VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  // Starts at zero, so a register the board leaves unset reads as 0. The order is EAX, EBX, ECX,
  // EDX, and a caller passes null for those it does not want.
  UINT32 Registers[4] = {};
  gPlatformHostSeam->Cpuid(gPlatformHostSeam->Board, Leaf, Registers);
  if (Eax != nullptr) *Eax = Registers[0];
  if (Ebx != nullptr) *Ebx = Registers[1];
  if (Ecx != nullptr) *Ecx = Registers[2];
  if (Edx != nullptr) *Edx = Registers[3];
}

// One pair of seam members serves all control registers, told apart by number. The seam carries 64
// bits; the cast cuts the value to the width of UINTN.
UINTN ReadCr0(VOID) { return (UINTN)gPlatformHostSeam->ReadControlRegister(gPlatformHostSeam->Board, 0); }
VOID WriteCr0(UINTN Value) { gPlatformHostSeam->WriteControlRegister(gPlatformHostSeam->Board, 0, Value); }
UINTN ReadCr3(VOID) { return (UINTN)gPlatformHostSeam->ReadControlRegister(gPlatformHostSeam->Board, 3); }
VOID WriteCr3(UINTN Value) { gPlatformHostSeam->WriteControlRegister(gPlatformHostSeam->Board, 3, Value); }
UINTN ReadCr4(VOID) { return (UINTN)gPlatformHostSeam->ReadControlRegister(gPlatformHostSeam->Board, 4); }
VOID WriteCr4(UINTN Value) { gPlatformHostSeam->WriteControlRegister(gPlatformHostSeam->Board, 4, Value); }

// A board that returned from any of these calls would leave the firmware running on
// a stack it has given up: stop at once instead.
VOID SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *Context3, VOID *NewStack) {
  gPlatformHostSeam->SwitchStack(gPlatformHostSeam->Board, EntryPoint, Context1, Context2, Context3, NewStack);
  __builtin_trap();
}

VOID FarJumpToLongMode(UINT16 CodeSelector, UINT16 DataSelector, UINT32 EntryPoint, UINT32 Argument) {
  gPlatformHostSeam->FarJumpToLongMode(gPlatformHostSeam->Board, CodeSelector, DataSelector, EntryPoint, Argument);
  __builtin_trap();
}

VOID CpuDeadLoop(VOID) {
  gPlatformHostSeam->DeadLoop(gPlatformHostSeam->Board);
  __builtin_trap();
}

VOID TemporaryRamDone(VOID) { gPlatformHostSeam->TemporaryRamDone(gPlatformHostSeam->Board); }

VOID DebugAgentEvent(UINT32 Event, CONST VOID *Data, UINTN DataSize) {
  // Listeners may be null and are tested before the call. The members for ports, MSRs and the
  // other processor state are called untested, so a board has to supply them.
  if (gPlatformHostSeam->DebugAgentEvent != nullptr) {
    gPlatformHostSeam->DebugAgentEvent(gPlatformHostSeam->Board, Event, Data, DataSize);
  }
}

// Begin carries the code's type, value and instance but the matching end carries nothing, so a
// board can pair them only by the order of the calls.
VOID StatusCodeTraceBegin(UINT32 Type, UINT32 Value, UINT32 Instance) {
  if (gPlatformHostSeam->StatusCodeBegin != nullptr) {
    gPlatformHostSeam->StatusCodeBegin(gPlatformHostSeam->Board, Type, Value, Instance);
  }
}

VOID StatusCodeTraceEnd(VOID) {
  // Tested apart from the begin listener, as a board may set one without the other.
  if (gPlatformHostSeam->StatusCodeEnd != nullptr) gPlatformHostSeam->StatusCodeEnd(gPlatformHostSeam->Board);
}

}  // extern "C"
