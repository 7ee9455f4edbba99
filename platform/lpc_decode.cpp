#include "platform/lpc_decode.h"

#include "platform/pci_config.h"

namespace {

// A port's position is the number written into its range field, so the order of these three lists
// must not change.
constexpr UINT16 kSerialPorts[] = {0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8};
constexpr UINT16 kParallelPorts[] = {0x378, 0x278, 0x3BC};
constexpr UINT16 kFloppyPorts[] = {0x3F0, 0x370};

// Index of Port in its list, or -1.
template <UINTN N>
INT32 ListIndex(CONST UINT16 (&List)[N], UINT16 Port) {
  for (UINTN Index = 0; Index < N; Index++) {
    if (List[Index] == Port) return (INT32)Index;
  }
  return -1;
}

UINT16 ReadLpc16(UINT16 Register) { return PciConfigRead16(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, Register); }
UINT32 ReadLpc32(UINT16 Register) { return PciConfigRead32(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, Register); }

struct FixedChange {
  UINT16 RangesAnd = 0xFFFF, RangesOr = 0, EnablesAnd = 0xFFFF, EnablesOr = 0;

  // Decodes the device at its base's index in the ranges register.
  VOID SetRange(REGISTER_FIELD Field, INT32 Index) {
    RangesAnd = (UINT16)~Field.Bits();
    RangesOr = (UINT16)Field.Place((UINT32)Index);
  }
};

}  // namespace

EFI_STATUS LpcSetFixedDecode(UINT16 Port, UINT8 Param, UINT32 Type) {
  FixedChange Change;
  INT32 Index;
  // Ports that take a generic range leave the fixed decodes as they are, but
  // both registers are still rewritten; a failed range is reported.
  EFI_STATUS Status = EFI_SUCCESS;
  // The keyboard controller's types are one device, whichever is asked for.
  if (Type >= LPC_DECODE_KBC_FIRST && Type <= LPC_DECODE_KBC_LAST) Type = LPC_DECODE_KBC_FIRST;
  switch (Type) {
    case LPC_DECODE_FLOPPY:
      if (Port == 0) {
        Change.EnablesAnd = (UINT16)~LPC_ENABLE_FLOPPY;
        break;
      }
      if ((Index = ListIndex(kFloppyPorts, Port)) < 0) return EFI_UNSUPPORTED;
      Change.EnablesOr = LPC_ENABLE_FLOPPY;
      Change.SetRange(LPC_RANGE_FLOPPY, Index);
      break;
    case LPC_DECODE_KBC_FIRST:
      if (Port == 0)
        Change.EnablesAnd = (UINT16)~LPC_ENABLE_KBC;
      else
        Change.EnablesOr = LPC_ENABLE_KBC;
      break;
    case LPC_DECODE_SERIAL:
      if (Port == 0) {
        if (Param == 0) Change.EnablesAnd = (UINT16)~LPC_ENABLE_SERIAL_A;
        if (Param == 1) Change.EnablesAnd = (UINT16)~LPC_ENABLE_SERIAL_B;
        break;
      }
      if (Param >= 2) {
        Status = LpcSetGenericDecode(Port, 8, TRUE);
        break;
      }
      if ((Index = ListIndex(kSerialPorts, Port)) < 0) return EFI_UNSUPPORTED;
      Change.EnablesOr = Param == 0 ? LPC_ENABLE_SERIAL_A : LPC_ENABLE_SERIAL_B;
      Change.SetRange(Param == 0 ? LPC_RANGE_SERIAL_A : LPC_RANGE_SERIAL_B, Index);
      break;
    case LPC_DECODE_PARALLEL:
      if (Port == 0) {
        Change.EnablesAnd = (UINT16)~LPC_ENABLE_PARALLEL;
        break;
      }
      if ((Index = ListIndex(kParallelPorts, Port)) < 0) return EFI_UNSUPPORTED;
      Change.EnablesOr = LPC_ENABLE_PARALLEL;
      Change.SetRange(LPC_RANGE_PARALLEL, Index);
      break;
    case LPC_DECODE_GAME:
      if (Port == 0)
        Change.EnablesAnd = (UINT16) ~(LPC_ENABLE_GAME_200 | LPC_ENABLE_GAME_208);
      else if (Port == 0x200)
        Change.EnablesOr = LPC_ENABLE_GAME_200;
      else if (Port == 0x208)
        Change.EnablesOr = LPC_ENABLE_GAME_208;
      else
        return EFI_UNSUPPORTED;
      break;
    case LPC_DECODE_OTHER:
      if (Port == 0) return EFI_UNSUPPORTED;
      if (Port == 0x2E)
        Change.EnablesOr = LPC_ENABLE_CONFIG_2E;
      else if (Port == 0x4E)
        Change.EnablesOr = LPC_ENABLE_CONFIG_4E;
      else if (Port >= 0x62 && Port <= 0x66)
        Change.EnablesOr = LPC_ENABLE_MC;
      else
        Status = LpcSetGenericDecode(Port, 4, TRUE);
      break;
    default: return EFI_UNSUPPORTED;
  }
  // Both registers are rewritten even when nothing changes.
  PciConfigWrite16(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_IO_DECODE_RANGES,
                   (UINT16)((ReadLpc16(LPC_IO_DECODE_RANGES) & Change.RangesAnd) | Change.RangesOr));
  PciConfigWrite16(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_IO_DECODE_ENABLES,
                   (UINT16)((ReadLpc16(LPC_IO_DECODE_ENABLES) & Change.EnablesAnd) | Change.EnablesOr));
  return Status;
}

EFI_STATUS LpcSetGenericDecode(UINT16 Port, UINT16 Length, BOOLEAN Enable) {
  if (Length > 0x100) return EFI_UNSUPPORTED;
  if (Length == 0) return EFI_INVALID_PARAMETER;
  if (Length < 4) Length = 4;
  UINT16 Register = 0;
  for (UINT32 Slot = 0; Slot < LPC_GENERIC_DECODE_COUNT; Slot++) {
    UINT16 Candidate = (UINT16)(LPC_GENERIC_DECODE_FIRST + 4 * Slot);
    UINT32 Range = ReadLpc32(Candidate);
    BOOLEAN InUse = LPC_GENERIC_ENABLE.Get(Range) != 0;
    if (Enable ? !InUse : InUse && LPC_GENERIC_BASE.Get(Range) << 2 == Port) {
      Register = Candidate;
      break;
    }
  }
  if (Register == 0) return Enable ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  UINT32 Value = 0;
  if (Enable) {
    UINT32 Mask = 1;
    while (Mask + 1 < Length) Mask = Mask << 1 | 1;  // next power of two, minus 1
    Value = LPC_GENERIC_BASE.Place(((UINT32)Port & ~Mask) >> 2) | LPC_GENERIC_ADDRESS_MASK.Place(Mask >> 2) |
            LPC_GENERIC_ENABLE.Place(1);
  }
  PciConfigWrite32(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, Register, Value);
  return EFI_SUCCESS;
}
