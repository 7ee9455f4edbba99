/* The 64-bit DXE core stand-in for QEMU's q35 machine: entered in long mode
   with the HOB list as its one argument, it checks the list's shape, prints
   a summary of it on COM1 and ends QEMU through the debug-exit device with
   success, or with the bad-list code when the list is not well formed (or,
   where the machine keeps running, resets it). */
#include "debug_channel.h"
#include "pei_hob.h"
#include "qemu/q35_platform.h"

#define COM1 0x3F8
#define UART_LINE_STATUS_THR_EMPTY 0x20
#define MSR_EFER 0xC0000080
#define EFER_LMA 0x400

EFI_STATUS EFIAPI EntryPoint(VOID *HobList);

static CONST EFI_GUID kModuleHobGuid = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;
static CONST EFI_GUID kStackHobGuid = EFI_HOB_MEMORY_ALLOC_STACK_GUID;

static VOID Out8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }

static UINT8 In8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

static UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low, High;
  /* RDMSR returns its result in EDX:EAX in 64-bit mode too, so the two halves are joined by hand. */
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

/* COM1 as PEI left it set up. */
static VOID PutChar(CHAR8 Character) {
  /* The wait is bounded: after 100000 polls the character is sent anyway, so a port that never
     reports an empty transmitter slows the output but cannot hang the stub. */
  for (UINT32 Wait = 0; Wait < 100000 && (In8(COM1 + 5) & UART_LINE_STATUS_THR_EMPTY) == 0; Wait++) {
  }
  Out8(COM1, (UINT8)Character);
}

static VOID Print(CONST CHAR8 *Text) {
  for (; *Text != '\0'; Text++) {
    if (*Text == '\n') PutChar('\r');
    PutChar(*Text);
  }
}

/* Fills the text from the right, lowest nibble first, and drops higher digits: 0x1A2 with Digits 2
   gives A2. Digits may be at most 16, or the terminator falls outside Text. */
static VOID PrintDigits(UINT64 Value, int Digits) {
  CHAR8 Text[17];
  for (int Digit = 0; Digit < Digits; Digit++)
    Text[Digits - 1 - Digit] = "0123456789ABCDEF"[(Value >> (4 * Digit)) & 0xF];
  Text[Digits] = '\0';
  Print(Text);
}

static VOID PrintHex(UINT64 Value, int Digits) {
  Print("0x");
  PrintDigits(Value, Digits);
}

static VOID PrintDecimal(UINT32 Value) {
  /* Room for 4294967295, the largest UINT32, and the terminator; digits are stored backwards from
     the end. */
  CHAR8 Text[11];
  int At = 10;
  Text[At] = '\0';
  /* Tests after the first digit, so that 0 prints as one digit rather than as nothing. */
  do {
    Text[--At] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Print(Text + At);
}

static VOID PrintGuid(CONST EFI_GUID *Guid) {
  PrintDigits(Guid->Data1, 8);
  Print("-");
  PrintDigits(Guid->Data2, 4);
  Print("-");
  PrintDigits(Guid->Data3, 4);
  Print("-");
  for (int Index = 0; Index < 8; Index++) {
    if (Index == 2) Print("-");
    PrintDigits(Guid->Data4[Index], 2);
  }
}

static BOOLEAN SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *Left = (CONST UINT8 *)A;
  CONST UINT8 *Right = (CONST UINT8 *)B;
  for (int Index = 0; Index < 16; Index++) {
    if (Left[Index] != Right[Index]) return FALSE;
  }
  return TRUE;
}

/* Eight digits, more for an address above 4 GiB. */
static VOID PrintAddress(UINT64 Address) {
  int Digits = 8;
  while (Digits < 16 && (Address >> (4 * Digits)) != 0) Digits++;
  PrintHex(Address, Digits);
}

static VOID Range(CONST CHAR8 *Label, UINT64 Start, UINT64 Length) {
  Print(Label);
  PrintAddress(Start);
  Print("-");
  PrintAddress(Start + Length - 1);
}

static VOID ChannelSend(CONST VOID *Bytes, UINT64 Size) {
  __asm__ __volatile__("rep outsb" : "+S"(Bytes), "+c"(Size) : "d"((UINT16)DEBUG_CHANNEL_PORT) : "memory");
}

static UINT64 ReadCr(int Which) {
  UINT64 Value = 0;
  if (Which == 0) __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  if (Which == 3) __asm__ __volatile__("mov %%cr3, %0" : "=r"(Value));
  if (Which == 4) __asm__ __volatile__("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

static UINT16 ReadSegment(int Which) {
  UINT16 Value = 0;
  if (Which == 0) __asm__ __volatile__("mov %%cs, %0" : "=r"(Value));
  if (Which == 1) __asm__ __volatile__("mov %%ds, %0" : "=r"(Value));
  if (Which == 2) __asm__ __volatile__("mov %%es, %0" : "=r"(Value));
  if (Which == 3) __asm__ __volatile__("mov %%ss, %0" : "=r"(Value));
  return Value;
}

/* Read at any alignment: both stacks begin on a page, but nothing here needs it. */
typedef UINT64 __attribute__((may_alias, aligned(1))) STACK_WORD;

/* How many bytes from Bytes up still hold Fill. Four words a turn, then
   the bytes of the word that differs: on an emulator each turn of a loop
   costs many times its reads, and a byte at a time the two stacks took 1.3
   million turns, most of the boot's instructions. */
static UINT64 UntouchedBytes(CONST UINT8 *Bytes, UINT64 Size, UINT8 Fill) {
  CONST UINT64 Pattern = Fill * 0x0101010101010101ull;
  UINT64 At = 0;
  for (; Size - At >= 4 * sizeof(STACK_WORD); At += 4 * sizeof(STACK_WORD)) {
    CONST STACK_WORD *Words = (CONST STACK_WORD *)(Bytes + At);
    if (((Words[0] ^ Pattern) | (Words[1] ^ Pattern) | (Words[2] ^ Pattern) | (Words[3] ^ Pattern)) != 0) break;
  }
  while (At < Size && Bytes[At] == Fill) At++;
  return At;
}

/* How deep PEI went into the stacks it ran on: SEC's in temporary RAM,
   filled before PEI began, and the one in permanent memory, zero at
   power-on, which the stack HOB names. */
static VOID MeasureStacks(Q35_HAND_OFF_RECORD *Record, CONST UINT8 *List, CONST UINT8 *End) {
  Record->TemporaryStackUsed =
      Q35_STACK_SIZE - (UINT32)UntouchedBytes((CONST UINT8 *)(UINTN)Q35_STACK_BASE, Q35_STACK_SIZE, Q35_STACK_FILL);
  CONST EFI_HOB_HANDOFF_INFO_TABLE *First = (CONST EFI_HOB_HANDOFF_INFO_TABLE *)(UINTN)Q35_PEI_TEMP_RAM_BASE;
  if (First->Header.HobType == EFI_HOB_TYPE_HANDOFF) {
    Record->TemporaryHobBytes = (UINT32)(First->EfiFreeMemoryBottom - Q35_PEI_TEMP_RAM_BASE);
  }
  for (CONST UINT8 *At = List; At < End;) {
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)At;
    if (Header->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION &&
        SameGuid(&((CONST EFI_HOB_MEMORY_ALLOCATION *)At)->AllocDescriptor.Name, &kStackHobGuid)) {
      CONST EFI_HOB_MEMORY_ALLOCATION_HEADER *Allocation = &((CONST EFI_HOB_MEMORY_ALLOCATION *)At)->AllocDescriptor;
      Record->MemoryStackBase = Allocation->MemoryBaseAddress;
      Record->MemoryStackSize = Allocation->MemoryLength;
      Record->MemoryStackUsed =
          Allocation->MemoryLength -
          UntouchedBytes((CONST UINT8 *)(UINTN)Allocation->MemoryBaseAddress, Allocation->MemoryLength, 0);
      break;
    }
    At += Header->HobLength;
  }
}

/* The record a listener on the debug channel decodes the hand-off from; the
   list's bytes go only when the list was read to its end HOB. Without a
   listener nothing is measured or sent. */
static VOID SendHandOff(VOID *HobList, UINT64 Rsp, CONST UINT8 *ListEnd) {
  if (In8(DEBUG_CHANNEL_PORT) != DEBUG_CHANNEL_LISTENING) return;
  Q35_HAND_OFF_RECORD Record;
  UINT8 *Bytes = (UINT8 *)&Record;
  for (UINTN Index = 0; Index < sizeof(Record); Index++) Bytes[Index] = 0;
  Record.Cr0 = ReadCr(0);
  Record.Cr3 = ReadCr(3);
  Record.Cr4 = ReadCr(4);
  Record.Efer = ReadMsr(MSR_EFER);
  Record.Cs = ReadSegment(0);
  Record.Ds = ReadSegment(1);
  Record.Es = ReadSegment(2);
  Record.Ss = ReadSegment(3);
  Record.Rsp = Rsp;
  Record.EntryPoint = (UINT64)(UINTN)EntryPoint;
  Record.HobList = (UINT64)(UINTN)HobList;
  if (ListEnd != NULL) {
    Record.HobListLength = (UINT64)(ListEnd - (CONST UINT8 *)HobList) + sizeof(EFI_HOB_GENERIC_HEADER);
    MeasureStacks(&Record, (CONST UINT8 *)HobList, ListEnd);
  }
  DEBUG_CHANNEL_RECORD_HEADER Header = {DEBUG_CHANNEL_SIGNATURE, Q35_DEBUG_CHANNEL_HAND_OFF,
                                        (UINT32)(sizeof(Record) + Record.HobListLength)};
  ChannelSend(&Header, sizeof(Header));
  ChannelSend(&Record, sizeof(Record));
  ChannelSend(HobList, Record.HobListLength);
}

/* The debug-exit device ends QEMU with the code. A machine run for several
   boots records the code instead, and the stub resets the machine, as the
   next phase would once it is done, for the next boot. */
static VOID __attribute__((noreturn)) ExitQemu(UINT8 Code) {
  Out8(Q35_DEBUG_EXIT_PORT, Code);
  Out8(Q35_RESET_CONTROL_PORT, Q35_RESET_CONTROL_HARD_RESET);
  for (;;) __asm__ __volatile__("cli; hlt");
}

/* What the entry was called with, for the record a bad list still sends. */
static VOID *gHobList;
static UINT64 gEntryRsp;

static VOID __attribute__((noreturn)) BadList(CONST CHAR8 *Why, CONST VOID *At) {
  Print("DXE stub: bad HOB list: ");
  Print(Why);
  Print(" at ");
  PrintHex((UINT64)(UINTN)At, 8);
  Print("\n");
  SendHandOff(gHobList, gEntryRsp, NULL);
  ExitQemu(Q35_EXIT_DXE_STUB_BAD_HOBS);
}

static VOID ShowAllocation(CONST EFI_HOB_MEMORY_ALLOCATION *Hob) {
  CONST EFI_HOB_MEMORY_ALLOCATION_HEADER *Descriptor = &Hob->AllocDescriptor;
  /* The name alone is not enough: EntryPoint and ModuleName lie behind the plain allocation
     record, so a module HOB too short to hold them is printed as a plain allocation. */
  if (SameGuid(&Descriptor->Name, &kModuleHobGuid) &&
      Hob->Header.HobLength >= sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE)) {
    CONST EFI_HOB_MEMORY_ALLOCATION_MODULE *Module = (CONST EFI_HOB_MEMORY_ALLOCATION_MODULE *)Hob;
    Range("Module: DXE core ", Descriptor->MemoryBaseAddress, Descriptor->MemoryLength);
    Print(", entry ");
    PrintHex(Module->EntryPoint, 8);
    Print(", file ");
    PrintGuid(&Module->ModuleName);
    Print("\n");
    return;
  }
  Range(SameGuid(&Descriptor->Name, &kStackHobGuid) ? "Allocation: stack " : "Allocation: ",
        Descriptor->MemoryBaseAddress, Descriptor->MemoryLength);
  Print(", type ");
  PrintDecimal(Descriptor->MemoryType);
  Print("\n");
}

EFI_STATUS EFIAPI EntryPoint(VOID *HobList) {
  /* The return address and the saved frame pointer lie above the frame. */
  gEntryRsp = (UINT64)(UINTN)__builtin_frame_address(0) + 16;
  gHobList = HobList;
  Print("DXE stub: running in 64-bit mode, EFER ");
  UINT64 Efer = ReadMsr(MSR_EFER);
  PrintHex(Efer, 8);
  Print((Efer & EFER_LMA) != 0 ? " (long mode active)" : " (long mode NOT active)");
  Print(", HOB list at ");
  PrintHex((UINT64)(UINTN)HobList, 8);
  Print("\n");

  CONST EFI_HOB_HANDOFF_INFO_TABLE *Phit = (CONST EFI_HOB_HANDOFF_INFO_TABLE *)HobList;
  if (Phit == NULL || Phit->Header.HobType != EFI_HOB_TYPE_HANDOFF || Phit->Header.HobLength < sizeof(*Phit)) {
    BadList("no PHIT first", HobList);
  }
  Range("PHIT: memory ", Phit->EfiMemoryBottom, Phit->EfiMemoryTop - Phit->EfiMemoryBottom);
  Range(", free ", Phit->EfiFreeMemoryBottom, Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom);
  Print(", end of list ");
  PrintHex(Phit->EfiEndOfHobList, 8);
  Print(", boot mode ");
  PrintHex(Phit->BootMode, 2);
  Print("\n");

  CONST UINT8 *End = (CONST UINT8 *)(UINTN)Phit->EfiEndOfHobList;
  CONST UINT8 *At = (CONST UINT8 *)HobList;
  UINT32 Counts[8] = {0};
  UINT32 Total = 0;
  BOOLEAN Module = FALSE;
  for (;;) {
    if (At > End) BadList("a HOB past the end of the list", At);
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)At;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    if (Header->HobLength < sizeof(*Header) || Header->HobLength % 8 != 0) BadList("a HOB of a bad length", At);
    if (At == End) BadList("no end HOB where the PHIT says", At);
    Total++;
    if (Header->HobType < 8) Counts[Header->HobType]++;
    if (Header->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      CONST EFI_HOB_RESOURCE_DESCRIPTOR *Resource = (CONST EFI_HOB_RESOURCE_DESCRIPTOR *)At;
      Range(Resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY ? "Memory: system memory " : "Memory: resource ",
            Resource->PhysicalStart, Resource->ResourceLength);
      Print("\n");
    } else if (Header->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      if (SameGuid(&((CONST EFI_HOB_MEMORY_ALLOCATION *)At)->AllocDescriptor.Name, &kModuleHobGuid)) Module = TRUE;
      ShowAllocation((CONST EFI_HOB_MEMORY_ALLOCATION *)At);
    } else if (Header->HobType == EFI_HOB_TYPE_FV) {
      CONST EFI_HOB_FIRMWARE_VOLUME *Volume = (CONST EFI_HOB_FIRMWARE_VOLUME *)At;
      Range("Volume: ", Volume->BaseAddress, Volume->Length);
      Print("\n");
    }
    At += Header->HobLength;
  }
  if (At != End) BadList("the end HOB away from where the PHIT says", At);
  Print("HOBs: ");
  PrintDecimal(Total + 1);
  Print(" (resource descriptors ");
  PrintDecimal(Counts[EFI_HOB_TYPE_RESOURCE_DESCRIPTOR]);
  Print(", memory allocations ");
  PrintDecimal(Counts[EFI_HOB_TYPE_MEMORY_ALLOCATION]);
  Print(", GUID extensions ");
  PrintDecimal(Counts[EFI_HOB_TYPE_GUID_EXTENSION]);
  Print(", pool blocks ");
  PrintDecimal(Counts[EFI_HOB_TYPE_MEMORY_POOL]);
  Print(")\n");
  if (!Module) BadList("no module HOB for the DXE core", HobList);
  Print("DXE stub: HOB list OK\n");
  SendHandOff(HobList, gEntryRsp, End);
  ExitQemu(Q35_EXIT_DXE_STUB_SUCCESS);
}
