#include "variables/cmos_items.h"

#include "platform/base_lib.h"
#include "platform/cmos_map.h"
#include "platform/cmos_ports.h"
#include "platform/guid_hob.h"
#include "platform/pci_config.h"
#include "ppi/cpu_io.h"

namespace {

constexpr EFI_GUID kCmosBanksGuid = DATA_CMOS_BANKS_HOB_GUID;
constexpr EFI_GUID kCmosMapGuid = PLATFORM_CMOS_MAP_HOB_GUID;

template <typename T>
CONST T *FromAddress(UINT64 Address) {
  // Addresses are stored in 64 bits, but only the low 32 are used for the pointer.
  return (CONST T *)(UINTN)(UINT32)Address;
}

// A bank without checksums still needs a range list, holding just the end mark; a zero address
// here would end the table.
BOOLEAN IsBankTableEnd(CONST DATA_CMOS_BANK *Bank) { return Bank->ChecksumRanges == 0; }

// Because 0 to 0 is the end mark, a range cannot consist of register 0 alone.
BOOLEAN IsRangeListEnd(CONST CMOS_CHECKSUM_RANGE *Range) { return Range->First == 0 && Range->Last == 0; }

// The Index-th bank of the table, or NULL when the table ends before it.
CONST DATA_CMOS_BANK *CmosBank(CONST DATA_CMOS_BANK *Banks, UINT8 Index) {
  for (UINT32 Position = 0; !IsBankTableEnd(&Banks[Position]); Position++) {
    if (Position == Index) return &Banks[Position];
  }
  return nullptr;
}

CONST CMOS_CHECKSUM_RANGE *RangeList(CONST DATA_CMOS_BANK *Bank) {
  return FromAddress<CMOS_CHECKSUM_RANGE>(Bank->ChecksumRanges);
}

UINT8 ReadRegister(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Bank, UINT8 Register) {
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  CpuIo->IoWrite8(PeiServices, CpuIo, Bank->IndexPort, (UINT8)(Register | CMOS_INDEX_NMI_DISABLE));
  return CpuIo->IoRead8(PeiServices, CpuIo, Bank->DataPort);
}

VOID WriteRegister(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Bank, UINT8 Register, UINT8 Value) {
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  CpuIo->IoWrite8(PeiServices, CpuIo, Bank->IndexPort, (UINT8)(Register | CMOS_INDEX_NMI_DISABLE));
  CpuIo->IoWrite8(PeiServices, CpuIo, Bank->DataPort, Value);
}

// Zero bits below the mask's lowest set bit; 8 for an empty mask.
UINT8 MaskShift(UINT8 Mask) {
  // Mask 0x30 gives 4. The bound of 8 ends the loop when no bit is set.
  UINT8 Shift = 0;
  while (Shift < 8 && (Mask & (1u << Shift)) == 0) Shift++;
  return Shift;
}

// 16-bit sum of the registers First..Last; 0 when First > Last. The counter
// is wider than a register so that a range ending at 0xFF ends.
UINT16 RangeSum(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Bank, CONST CMOS_CHECKSUM_RANGE *Range) {
  UINT16 Sum = 0;
  for (UINT32 Register = Range->First; Register <= Range->Last; Register++) {
    // Cannot overflow: even 256 registers of 0xFF add up to 0xFF00.
    Sum = (UINT16)(Sum + ReadRegister(PeiServices, Bank, (UINT8)Register));
  }
  return Sum;
}

// The Index-th range of the bank's list, or NULL when the list ends before it.
CONST CMOS_CHECKSUM_RANGE *ChecksumRange(CONST DATA_CMOS_BANK *Bank, UINT8 Index) {
  CONST CMOS_CHECKSUM_RANGE *Range = RangeList(Bank);
  for (UINT32 Position = 0; !IsRangeListEnd(&Range[Position]); Position++) {
    if (Position == Index) return &Range[Position];
  }
  return nullptr;
}

// Position of the first range of the bank's list that holds Register.
UINT8 RangeHolding(CONST DATA_CMOS_BANK *Bank, UINT8 Register) {
  CONST CMOS_CHECKSUM_RANGE *Range = RangeList(Bank);
  // CMOS_NO_CHECKSUM_RANGE is both the search limit and the answer for "none", so a position found
  // is never mistaken for it. Both ends of a range belong to it, and the first match wins if
  // ranges overlap.
  for (UINT8 Position = 0; Position < CMOS_NO_CHECKSUM_RANGE && !IsRangeListEnd(&Range[Position]); Position++) {
    if (Range[Position].First <= Register && Register <= Range[Position].Last) return Position;
  }
  return CMOS_NO_CHECKSUM_RANGE;
}

// Where a bank's registers lie among the clock chip's 256, or -1 for a bank
// of another chip, about which the CMOS map says nothing.
INT32 ChipRegisterBase(CONST DATA_CMOS_BANK *Bank) {
  if (Bank->IndexPort == CMOS_INDEX_PORT) return 0;
  if (Bank->IndexPort == CMOS_UPPER_INDEX_PORT) return CMOS_UPPER_BANK_BASE;
  return -1;
}

// The CMOS map's answer for every register, worked out by the compiler: a
// reload asks it for each register of the chip, and walking the map each
// time would cost more than the clearing itself.
struct RELOAD_TABLE {
  UINT8 Bits[2][CMOS_REGISTER_COUNT];  // [contents kept][register]
};

constexpr RELOAD_TABLE BuildReloadTable() {
  RELOAD_TABLE Table{};
  for (UINT16 Register = 0; Register < CMOS_REGISTER_COUNT; Register++) {
    Table.Bits[0][Register] = CmosReloadBits(Register, FALSE);
    Table.Bits[1][Register] = CmosReloadBits(Register, TRUE);
  }
  return Table;
}

constexpr RELOAD_TABLE kReloadTable = BuildReloadTable();

// The bits of a bank's register that a reload clears.
UINT8 ReloadBits(CONST DATA_CMOS_BANK *Bank, UINT8 Register, BOOLEAN ContentsKept) {
  INT32 Base = ChipRegisterBase(Bank);
  if (Base < 0) return 0xFF;
  return kReloadTable.Bits[ContentsKept ? 1 : 0][(UINT16)(Base + Register)];
}

}  // namespace

CONST DATA_CMOS_BANK *FindCmosBanks(CONST EFI_PEI_SERVICES **PeiServices) {
  if ((*PeiServices)->CpuIo == nullptr) return nullptr;
  VOID *Cursor = nullptr;
  VOID *Data = FindFirstGuidHob(PeiServices, &kCmosBanksGuid, &Cursor);
  // The size is checked before the read. The HOB holds the table's address, not the table itself.
  if (Data == nullptr || !GuidHobHolds(Cursor, sizeof(UINT64))) return nullptr;
  UINT64 Address = ReadUnaligned<UINT64>(Data);
  return Address == 0 ? nullptr : FromAddress<DATA_CMOS_BANK>(Address);
}

// Steps through the map HOBs: the caller starts with a null cursor and passes the same one again
// for the next map. HOBs that are too short or hold a zero address are skipped and do not end the
// search. Namespace is set only when a map is returned, and points into its HOB.
CONST CMOS_MAP_ENTRY *NextCmosMap(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobCursor, CONST EFI_GUID **Namespace) {
  for (;;) {
    VOID *Data = *HobCursor == nullptr ? FindFirstGuidHob(PeiServices, &kCmosMapGuid, HobCursor)
                                       : FindNextGuidHob(PeiServices, &kCmosMapGuid, HobCursor);
    if (Data == nullptr) return nullptr;
    if (!GuidHobHolds(*HobCursor, sizeof(PLATFORM_CMOS_MAP_HOB))) continue;
    auto *Map = (CONST PLATFORM_CMOS_MAP_HOB *)Data;
    CONST CMOS_MAP_ENTRY *First = FromAddress<CMOS_MAP_ENTRY>(ReadUnaligned<UINT64>(&Map->Map));
    if (First == nullptr) continue;
    *Namespace = &Map->Namespace;
    return First;
  }
}

CONST CMOS_MAP_ENTRY *FindCmosItem(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace) {
  // Key 0 ends a map, so it names no item.
  if (Key == 0) return nullptr;
  VOID *Cursor = nullptr;
  CONST EFI_GUID *MapNamespace = nullptr;
  for (CONST CMOS_MAP_ENTRY *Entry = NextCmosMap(PeiServices, &Cursor, &MapNamespace); Entry != nullptr;
       Entry = NextCmosMap(PeiServices, &Cursor, &MapNamespace)) {
    // Several maps may share a namespace; when one lacks the key, the search goes on in the next,
    // and the first match wins.
    if (!CompareGuid(MapNamespace, Namespace)) continue;
    for (; Entry->Key != 0; Entry++) {
      if (Entry->Key == Key) return Entry;
    }
  }
  return nullptr;
}

UINT8 CmosReadItem(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks, CONST CMOS_MAP_ENTRY *Entry) {
  CONST DATA_CMOS_BANK *Bank = CmosBank(Banks, Entry->Bank);
  // An item in an unknown bank reads as 0, which the caller cannot tell from a stored 0.
  if (Bank == nullptr) return 0;
  UINT8 Shift = MaskShift(Entry->Mask);
  // With mask 0x30 a register value of 0xA5 gives 0x20, shifted down by 4 to 2.
  return (UINT8)((ReadRegister(PeiServices, Bank, Entry->Register) & Entry->Mask) >> Shift);
}

VOID CmosWriteItem(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks, CONST CMOS_MAP_ENTRY *Entry,
                   UINT8 Value) {
  CONST DATA_CMOS_BANK *Bank = CmosBank(Banks, Entry->Bank);
  if (Bank == nullptr) return;
  // Bits that do not fit the mask are dropped: with mask 0x30 the value 5 becomes 0x50 and is cut
  // to 0x10, so 1 is stored.
  UINT8 New = (UINT8)(((UINT32)Value << MaskShift(Entry->Mask)) & Entry->Mask);
  UINT8 Keep = 0;
  // Other items may share the register, so their bits are read and kept: 0xA5 with mask 0x30 keeps
  // 0x85, and writing 1 gives 0x95. An item that fills the register needs no read.
  if (Entry->Mask != 0xFF) Keep = (UINT8)(ReadRegister(PeiServices, Bank, Entry->Register) & ~Entry->Mask);
  WriteRegister(PeiServices, Bank, Entry->Register, (UINT8)(Keep | New));

  if (Entry->ChecksumRange == CMOS_NO_CHECKSUM_RANGE) return;
  CONST CMOS_CHECKSUM_RANGE *Range = ChecksumRange(Bank, Entry->ChecksumRange);
  if (Range == nullptr) return;
  // Has to follow the write above, because the sum is read back from the registers and must
  // include the new value.
  UINT16 Sum = RangeSum(PeiServices, Bank, Range);
  // The sum is split over two registers: 0x0234 is stored as 0x02 and 0x34.
  WriteRegister(PeiServices, Bank, Range->HighRegister, (UINT8)(Sum >> 8));
  WriteRegister(PeiServices, Bank, Range->LowRegister, (UINT8)Sum);
}

VOID CmosSetItem(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks, CONST CMOS_MAP_ENTRY *Entry,
                 UINT8 Value) {
  CONST DATA_CMOS_BANK *Bank = CmosBank(Banks, Entry->Bank);
  if (Bank == nullptr) return;
  // Works on a copy, so the map's entry stays as it is. The checksum range is found from the
  // register and replaces the one the entry names, so the right sum is updated even if the entry
  // names none.
  CMOS_MAP_ENTRY InRange = *Entry;
  InRange.ChecksumRange = RangeHolding(Bank, Entry->Register);
  CmosWriteItem(PeiServices, Banks, &InRange, Value);
}

VOID CmosClearAll(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks, BOOLEAN ContentsKept) {
  for (CONST DATA_CMOS_BANK *Bank = Banks; !IsBankTableEnd(Bank); Bank++) {
    UINT32 First = Bank == Banks ? CMOS_FIRST_CLEARED_REGISTER : 0;
    for (UINT32 Register = First; Register <= CMOS_LAST_REGISTER; Register++) {
      UINT8 Bits = ReloadBits(Bank, (UINT8)Register, ContentsKept);
      if (Bits == 0) continue;
      // Bits of another owner in the same register keep their values.
      UINT8 Keep = Bits == 0xFF ? 0 : (UINT8)(ReadRegister(PeiServices, Bank, (UINT8)Register) & ~Bits);
      WriteRegister(PeiServices, Bank, (UINT8)Register, Keep);
    }
  }
}

BOOLEAN CmosItemReloaded(CONST DATA_CMOS_BANK *Banks, CONST CMOS_MAP_ENTRY *Entry, BOOLEAN ContentsKept) {
  CONST DATA_CMOS_BANK *Bank = CmosBank(Banks, Entry->Bank);
  if (Bank == nullptr) return FALSE;
  return (ReloadBits(Bank, Entry->Register, ContentsKept) & Entry->Mask) == Entry->Mask;
}

BOOLEAN CmosContentsKept(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks) {
  if (IsBankTableEnd(Banks) || ChipRegisterBase(Banks) != 0) return TRUE;
  if ((ReadRegister(PeiServices, Banks, CMOS_BATTERY_REGISTER) & CMOS_BATTERY_GOOD) == 0) return FALSE;
  UINT8 Latch = PciConfigRead8(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_RTC_STATUS_REGISTER);
  return (Latch & LPC_RTC_POWER_FAILED) == 0;
}

// Compares each range of each bank with its stored sum. Banks without ranges add no mismatch, so a
// table with no ranges at all counts as valid.
BOOLEAN CmosChecksumsValid(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks) {
  UINT32 Mismatches = 0;
  for (CONST DATA_CMOS_BANK *Bank = Banks; !IsBankTableEnd(Bank); Bank++) {
    for (CONST CMOS_CHECKSUM_RANGE *Range = RangeList(Bank); !IsRangeListEnd(Range); Range++) {
      UINT16 Sum = RangeSum(PeiServices, Bank, Range);
      // High byte first, then the low byte, the same split that CmosWriteItem stores.
      UINT16 Stored = (UINT16)(ReadRegister(PeiServices, Bank, Range->HighRegister) << 8);
      Stored = (UINT16)(Stored | ReadRegister(PeiServices, Bank, Range->LowRegister));
      if (Sum != Stored) Mismatches++;
    }
  }
  return Mismatches == 0;
}
