// The primitives on a real i686 processor: each is the one instruction it
// names. Interrupts stay disabled for the whole of PEI (SEC left them so), so
// no sequence here needs protecting.
#include "debug_channel.h"
#include "platform/primitives.h"

extern "C" {

// The port is encoded as an immediate when it is a constant up to 255, and otherwise goes in DX.
// Volatile keeps the read even if its result is unused, since reading a port can change device
// state.
UINT8 PortIn8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 PortIn16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 PortIn32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

// The returned value is the argument; the port is not read back.
UINT8 PortOut8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
  return Value;
}

UINT16 PortOut16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
  return Value;
}

UINT32 PortOut32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
  return Value;
}

// RDMSR splits the value over EDX and EAX: 1 and 2 give 0x100000002. High is widened first because
// shifting a 32-bit value by 32 is undefined. An index the processor does not implement raises a
// general-protection fault.
UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

VOID WriteMsr(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)));
}

VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  // ECX is set to 0, so leaves with subleaves report subleaf 0. All four registers are outputs
  // because CPUID overwrites them all, whichever the caller wants.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

UINTN ReadCr0(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

// The memory clobber keeps the compiler from moving memory accesses across the write, which can
// switch paging or caching.
VOID WriteCr0(UINTN Value) { __asm__ __volatile__("mov %0, %%cr0" : : "r"(Value) : "memory"); }

UINTN ReadCr3(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%cr3, %0" : "=r"(Value));
  return Value;
}

// Loading CR3 also flushes the non-global TLB entries, even when the value is unchanged.
VOID WriteCr3(UINTN Value) { __asm__ __volatile__("mov %0, %%cr3" : : "r"(Value) : "memory"); }

UINTN ReadCr4(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

VOID WriteCr4(UINTN Value) { __asm__ __volatile__("mov %0, %%cr4" : : "r"(Value) : "memory"); }

// SIDT stores a 16-bit limit directly followed by a 32-bit base, so the structure must have no
// padding between them.
VOID ReadIdtr(IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__("sidt %0" : "=m"(*Idtr)); }

VOID WriteIdtr(CONST IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__("lidt %0" : : "m"(*Idtr)); }

VOID CpuDeadLoop(VOID) {
  // CLI blocks maskable interrupts, but an NMI can still end the HLT; the loop then halts again.
  for (;;) __asm__ __volatile__("cli; hlt");
}

// QEMU's SEC keeps temporary RAM in ordinary RAM: there is no cache to
// give back.
VOID TemporaryRamDone(VOID) {}

// The debug agent listens outside the machine, on a byte port
// (debug_channel.h): each event goes out as one record.
static VOID ChannelSend(CONST VOID *Bytes, UINTN Size) {
  __asm__ __volatile__("rep outsb" : "+S"(Bytes), "+c"(Size) : "d"((UINT16)DEBUG_CHANNEL_PORT) : "memory");
}

static VOID ChannelRecord(UINT32 Event, CONST VOID *Data, UINTN DataSize) {
  if (PortIn8(DEBUG_CHANNEL_PORT) != DEBUG_CHANNEL_LISTENING) return;
  DEBUG_CHANNEL_RECORD_HEADER Header = {DEBUG_CHANNEL_SIGNATURE, Event, (UINT32)DataSize};
  ChannelSend(&Header, sizeof(Header));
  if (DataSize != 0) ChannelSend(Data, DataSize);
}

VOID DebugAgentEvent(UINT32 Event, CONST VOID *Data, UINTN DataSize) { ChannelRecord(Event, Data, DataSize); }

VOID StatusCodeTraceBegin(UINT32 Type, UINT32 Value, UINT32 Instance) {
  DEBUG_CHANNEL_STATUS_CODE Record = {Type, Value, Instance};
  ChannelRecord(DEBUG_CHANNEL_STATUS_CODE_BEGIN, &Record, sizeof(Record));
}

VOID StatusCodeTraceEnd(VOID) { ChannelRecord(DEBUG_CHANNEL_STATUS_CODE_END, nullptr, 0); }

}  // extern "C"
