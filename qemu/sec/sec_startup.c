/* SEC for QEMU's q35 machine, in 32-bit flat protected mode on the stack
   the reset code set up: opens the PCI express window where the firmware
   expects it, lays out the temporary RAM (interrupt table, hand-off record),
   notes the RAM size QEMU left in CMOS in a PPI for the memory PEIM, finds
   the PEI core in the boot volume and calls its entry point with that PPI.
   It reads the volume as the core does and stops with a POST code and a line
   on COM1 when it finds no core, rather than jump anywhere. */
#include "pe_image.h"
#include "pei_services.h"
#include "pi_firmware_volume.h"
#include "qemu/q35_platform.h"

typedef VOID(EFIAPI *PEI_CORE_ENTRY_POINT)(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                           CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);

/* reset_vector.S */
extern CONST UINT8 SecExceptionStubs[];
#define EXCEPTION_STUB_SIZE 16

#define CMOS_INDEX_PORT 0x70
#define CMOS_DATA_PORT 0x71
#define PCI_CONFIG_ADDRESS 0xCF8
#define PCI_CONFIG_DATA 0xCFC
#define POST_CODE_PORT 0x80
#define COM1 0x3F8
#define UART_LINE_STATUS_THR_EMPTY 0x20

static VOID Out8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }

static UINT8 In8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

static VOID Out32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

static CONST EFI_GUID kRamSizePpiGuid = Q35_RAM_SIZE_PPI_GUID;

/* SEC's PPI list: the record lies in temporary RAM, which stays where it is. */
static CONST EFI_PEI_PPI_DESCRIPTOR kSecPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kRamSizePpiGuid,
     (VOID *)Q35_RAM_SIZE_ADDRESS},
};

static UINT8 ReadCmos(UINT8 Index) {
  Out8(CMOS_INDEX_PORT, Index);
  return In8(CMOS_DATA_PORT);
}

/* The RAM as QEMU counts it in CMOS. The count above 16 MiB is 0 on a
   machine of less RAM, whose size is then the KiB count above 1 MiB. */
static VOID ReadRamSize(Q35_RAM_SIZE_PPI *RamSize) {
  static CONST UINT8 Registers[] = Q35_CMOS_RAM_SIZE_REGISTERS;
  UINT8 *Bytes = RamSize->CmosRegisters;
  for (UINT32 Index = 0; Index < Q35_CMOS_RAM_SIZE_REGISTER_COUNT; Index++) Bytes[Index] = ReadCmos(Registers[Index]);
  UINT32 KiB = Bytes[0] | ((UINT32)Bytes[1] << 8);
  UINT32 Units = Bytes[2] | ((UINT32)Bytes[3] << 8);
  UINT32 HighUnits = Bytes[4] | ((UINT32)Bytes[5] << 8) | ((UINT32)Bytes[6] << 16);
  RamSize->LowMemoryTop =
      Units != 0 ? Q35_CMOS_RAM_BASE + (UINT64)Units * Q35_CMOS_RAM_UNIT : Q35_CMOS_EXTENDED_BASE + (UINT64)KiB * 1024;
  RamSize->HighMemorySize = (UINT64)HighUnits * Q35_CMOS_RAM_UNIT;
}

/* 0:0.0, the host bridge, through configuration mechanism 1. */
static VOID WriteHostBridge32(UINT8 Register, UINT32 Value) {
  Out32(PCI_CONFIG_ADDRESS, 0x80000000u | Register);
  Out32(PCI_CONFIG_DATA, Value);
}

/* COM1 at 115200 baud, 8 data bits, no parity, 1 stop bit, for SEC's own
   messages; the status code router sets the port up again for PEI. */
static VOID SerialInit(VOID) {
  Out8(COM1 + 1, 0x00);
  Out8(COM1 + 3, 0x80);
  Out8(COM1 + 0, 0x01);
  Out8(COM1 + 1, 0x00);
  Out8(COM1 + 3, 0x03);
}

static VOID SerialWrite(CONST CHAR8 *Text) {
  for (; *Text != '\0'; Text++) {
    for (UINT32 Wait = 0; Wait < 100000 && (In8(COM1 + 5) & UART_LINE_STATUS_THR_EMPTY) == 0; Wait++) {
    }
    Out8(COM1, (UINT8)*Text);
  }
}

static VOID SerialWriteHex(UINT32 Value) {
  CHAR8 Text[11] = "0x00000000";
  for (int Digit = 0; Digit < 8; Digit++) Text[9 - Digit] = "0123456789ABCDEF"[(Value >> (4 * Digit)) & 0xF];
  SerialWrite(Text);
}

static VOID Halt(VOID) {
  for (;;) __asm__ __volatile__("cli; hlt");
}

/* Reached from the exception stubs, also after PEI has moved the interrupt
   table (the entries still point here). */
VOID SecException(UINT32 Vector, UINT32 ErrorCode, UINT32 Eip) {
  Out8(POST_CODE_PORT, Q35_SEC_POST_EXCEPTION);
  SerialInit();
  SerialWrite("\r\nSEC: exception ");
  SerialWriteHex(Vector);
  SerialWrite(", error code ");
  SerialWriteHex(ErrorCode);
  SerialWrite(", at ");
  SerialWriteHex(Eip);
  SerialWrite("\r\n");
  Halt();
}

/* 32 interrupt gates into the exception stubs, with the 4-byte slot for the
   PEI services pointer just below the table, which the core writes. */
static VOID InstallInterruptTable(VOID) {
  volatile UINT32 *Gate = (volatile UINT32 *)Q35_IDT_BASE;
  for (UINT32 Vector = 0; Vector < Q35_IDT_VECTORS; Vector++) {
    UINT32 Handler = (UINT32)(UINTN)SecExceptionStubs + Vector * EXCEPTION_STUB_SIZE;
    Gate[2 * Vector] = (Q35_CODE_SELECTOR << 16) | (Handler & 0xFFFF);
    Gate[2 * Vector + 1] = (Handler & 0xFFFF0000u) | 0x8E00; /* present, 32-bit interrupt gate */
  }
  *(volatile UINT32 *)(Q35_IDT_BASE - 4) = 0;
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINT32 Base;
  } Idtr = {Q35_IDT_VECTORS * 8 - 1, Q35_IDT_BASE};
  __asm__ __volatile__("lidt %0" : : "m"(Idtr));
}

static UINT32 Align(UINT32 Value, UINT32 Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

/* The entry point of a PE32 or TE image in an image section, or 0. */
static UINT32 ImageEntryPoint(CONST UINT8 *Image, UINT32 Size) {
  if (Size >= sizeof(EFI_TE_IMAGE_HEADER) &&
      ((CONST EFI_TE_IMAGE_HEADER *)Image)->Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    CONST EFI_TE_IMAGE_HEADER *Te = (CONST EFI_TE_IMAGE_HEADER *)Image;
    return (UINT32)(UINTN)Image + Te->AddressOfEntryPoint - Te->StrippedSize + sizeof(EFI_TE_IMAGE_HEADER);
  }
  UINT32 PeOffset = 0;
  if (Size >= sizeof(EFI_IMAGE_DOS_HEADER) &&
      ((CONST EFI_IMAGE_DOS_HEADER *)Image)->e_magic == EFI_IMAGE_DOS_SIGNATURE) {
    PeOffset = ((CONST EFI_IMAGE_DOS_HEADER *)Image)->e_lfanew;
  }
  if (PeOffset > Size || Size - PeOffset < sizeof(EFI_IMAGE_NT_HEADERS32)) return 0;
  CONST EFI_IMAGE_NT_HEADERS32 *Nt = (CONST EFI_IMAGE_NT_HEADERS32 *)(Image + PeOffset);
  if (Nt->Signature != EFI_IMAGE_NT_SIGNATURE || Nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386) return 0;
  if (Nt->OptionalHeader.AddressOfEntryPoint >= Size) return 0;
  return (UINT32)(UINTN)Image + Nt->OptionalHeader.AddressOfEntryPoint;
}

/* The entry point of the image in a file's sections, or 0. */
static UINT32 FileEntryPoint(CONST UINT8 *File, UINT32 FileSize) {
  UINT32 Offset = sizeof(EFI_FFS_FILE_HEADER);
  while (Offset + sizeof(EFI_COMMON_SECTION_HEADER) <= FileSize) {
    CONST EFI_COMMON_SECTION_HEADER *Section = (CONST EFI_COMMON_SECTION_HEADER *)(File + Offset);
    UINT32 Size = EFI_SIZE24(Section->Size);
    if (Size < sizeof(*Section) || Size > FileSize - Offset) return 0;
    if (Section->Type == EFI_SECTION_PE32 || Section->Type == EFI_SECTION_TE) {
      return ImageEntryPoint((CONST UINT8 *)(Section + 1), Size - sizeof(*Section));
    }
    Offset = Align(Offset + Size, 4);
  }
  return 0;
}

static UINT8 HighestBit(UINT8 Value) {
  UINT8 Bit = 0x80;
  while (Bit != 0 && (Value & Bit) == 0) Bit >>= 1;
  return Bit;
}

/* The first PEI_CORE file of the boot volume, walked as the core walks it:
   erased space, a header under construction or a bad header checksum ends
   the walk. */
static UINT32 FindPeiCore(UINT32 VolumeBase, UINT32 VolumeSize) {
  CONST EFI_FIRMWARE_VOLUME_HEADER *Volume = (CONST EFI_FIRMWARE_VOLUME_HEADER *)(UINTN)VolumeBase;
  if (Volume->Signature != EFI_FVH_SIGNATURE || Volume->FvLength > VolumeSize) return 0;
  UINT32 Length = (UINT32)Volume->FvLength;
  UINT32 Offset = Volume->HeaderLength;
  if (Volume->ExtHeaderOffset != 0) {
    if (Volume->ExtHeaderOffset > Length - sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)) return 0;
    CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *Ext =
        (CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *)(UINTN)(VolumeBase + Volume->ExtHeaderOffset);
    Offset = Volume->ExtHeaderOffset + Ext->ExtHeaderSize;
  }
  BOOLEAN Erased1 = (Volume->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  while (Offset < Length && Length - Offset >= sizeof(EFI_FFS_FILE_HEADER)) {
    CONST UINT8 *File = (CONST UINT8 *)(UINTN)(VolumeBase + Offset);
    CONST EFI_FFS_FILE_HEADER *Header = (CONST EFI_FFS_FILE_HEADER *)File;
    UINT8 State = HighestBit(Erased1 ? (UINT8)~Header->State : Header->State);
    UINT32 Size = EFI_SIZE24(Header->Size);
    if (State == EFI_FILE_HEADER_INVALID) {
      Offset += sizeof(EFI_FFS_FILE_HEADER);
      continue;
    }
    if (State != EFI_FILE_DATA_VALID && State != EFI_FILE_MARKED_FOR_UPDATE && State != EFI_FILE_DELETED) return 0;
    if (Size < sizeof(EFI_FFS_FILE_HEADER) || Size > Length - Offset) return 0;
    if (State != EFI_FILE_DELETED) {
      UINT8 Sum = 0;
      for (UINT32 Index = 0; Index < sizeof(EFI_FFS_FILE_HEADER); Index++) Sum = (UINT8)(Sum + File[Index]);
      Sum = (UINT8)(Sum - Header->State - Header->IntegrityCheck.File);
      if (Sum != 0) return 0;
      if (Header->Type == EFI_FV_FILETYPE_PEI_CORE) return FileEntryPoint(File, Size);
    }
    Offset = Align(Offset + Size, 8);
  }
  return 0;
}

/* Below this function's frame, with room for what it calls. Eight words a
   turn: on an emulator each turn of a loop costs many times its stores, and
   a byte at a time the 256 KiB took a quarter of a million turns. */
static VOID __attribute__((noinline)) FillStack(VOID) {
  CONST UINT32 Fill = Q35_STACK_FILL * 0x01010101u;
  volatile UINT32 *At = (volatile UINT32 *)Q35_STACK_BASE;
  CONST UINTN Below = ((UINTN)__builtin_frame_address(0) - 256) & ~(UINTN)31;
  while ((UINTN)At < Below) {
    At[0] = Fill;
    At[1] = Fill;
    At[2] = Fill;
    At[3] = Fill;
    At[4] = Fill;
    At[5] = Fill;
    At[6] = Fill;
    At[7] = Fill;
    At += 8;
  }
}

VOID SecStartup(VOID) {
  FillStack();
  /* The window's upper half first, so it is never enabled at a wrong place. */
  WriteHostBridge32(Q35_PCIEXBAR_REGISTER + 4, 0);
  WriteHostBridge32(Q35_PCIEXBAR_REGISTER, Q35_PCI_EXPRESS_BASE | Q35_PCIEXBAR_LENGTH_64MB | Q35_PCIEXBAR_ENABLE);

  InstallInterruptTable();

  EFI_SEC_PEI_HAND_OFF *HandOff = (EFI_SEC_PEI_HAND_OFF *)Q35_HAND_OFF_ADDRESS;
  HandOff->DataSize = sizeof(EFI_SEC_PEI_HAND_OFF);
  HandOff->BootFirmwareVolumeBase = (VOID *)Q35_BOOT_VOLUME_BASE;
  HandOff->BootFirmwareVolumeSize = Q35_BOOT_VOLUME_SIZE;
  HandOff->TemporaryRamBase = (VOID *)Q35_TEMP_RAM_BASE;
  HandOff->TemporaryRamSize = Q35_TEMP_RAM_SIZE;
  HandOff->PeiTemporaryRamBase = (VOID *)Q35_PEI_TEMP_RAM_BASE;
  HandOff->PeiTemporaryRamSize = Q35_PEI_TEMP_RAM_SIZE;
  HandOff->StackBase = (VOID *)Q35_STACK_BASE;
  HandOff->StackSize = Q35_STACK_SIZE;

  ReadRamSize((Q35_RAM_SIZE_PPI *)Q35_RAM_SIZE_ADDRESS);

  UINT32 EntryPoint = FindPeiCore(Q35_BOOT_VOLUME_BASE, Q35_BOOT_VOLUME_SIZE);
  if (EntryPoint == 0) {
    Out8(POST_CODE_PORT, Q35_SEC_POST_NO_CORE);
    SerialInit();
    SerialWrite("SEC: no PEI core in the boot volume at ");
    SerialWriteHex(Q35_BOOT_VOLUME_BASE);
    SerialWrite("\r\n");
    Halt();
  }
  ((PEI_CORE_ENTRY_POINT)(UINTN)EntryPoint)(HandOff, kSecPpiList);
  Halt();
}
