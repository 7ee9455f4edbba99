#include "platform/cmos_ports.h"

#include "platform/primitives.h"

namespace {

// Selects the register and answers its bank's data port.
UINT16 Select(UINT8 Register) {
  if (Register <= CMOS_LOWER_BANK_LAST) {
    PortOut8(CMOS_INDEX_PORT, (UINT8)(Register | CMOS_INDEX_NMI_DISABLE));
    return CMOS_DATA_PORT;
  }
  PortOut8(CMOS_UPPER_INDEX_PORT, Register);
  return CMOS_UPPER_DATA_PORT;
}

}  // namespace

UINT8 CmosPortRead(UINT8 Register) { return PortIn8(Select(Register)); }

VOID CmosPortWrite(UINT8 Register, UINT8 Value) { PortOut8(Select(Register), Value); }
