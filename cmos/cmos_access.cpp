// Reads and writes of registers and tokens, down to the ports.
#include "cmos/cmos_access.h"

#include "cmos/cmos_manager.h"
#include "cmos/rtc_registers.h"
#include "platform/primitives.h"

namespace {

// The clock and status registers, readable whatever the RAM's state.
constexpr UINT16 kAlwaysReadableLast = CMOS_DIAGNOSTIC_REGISTER;

// Polls register A until the update bit clears or the bound runs out.
BOOLEAN WaitForUpdateEnd() {
  // The bound counts polls, not time. Register A is still selected on return, so the caller has to
  // write its own index before it touches the data port.
  for (UINT32 Poll = 0; Poll < RTC_UPDATE_WAIT_POLLS; Poll++) {
    PortOut8(CMOS_INDEX_PORT, RTC_REGISTER_A | CMOS_INDEX_NMI_DISABLE);
    if ((PortIn8(CMOS_DATA_PORT) & RTC_UPDATE_IN_PROGRESS) == 0) return TRUE;
  }
  return FALSE;
}

// The caller has already selected the register. Any operation other than CMOS_OPERATION_READ is
// taken as a write.
VOID AccessDataPort(UINT16 Port, UINT8 Operation, UINT8 *Data) {
  if (Operation == CMOS_OPERATION_READ) {
    *Data = PortIn8(Port);
  } else {
    PortOut8(Port, *Data);
  }
}

VOID AccessChip(UINT16 Register, UINT8 Operation, UINT8 *Data) {
  if (Operation == CMOS_OPERATION_READ) {
    *Data = CmosPortRead((UINT8)Register);
  } else {
    CmosPortWrite((UINT8)Register, *Data);
  }
}

// Mask for a value whose field has been moved down to bit 0: width 3 gives 0xFF >> 5 = 0x07, width
// 8 gives 0xFF.
UINT8 FieldValueMask(UINT16 Token) { return (UINT8)(0xFFu >> (8 - CMOS_TOKEN_WIDTH(Token))); }

// Entry of the token table equal to Value, or 0.
UINT16 FindToken(CONST CMOS_MANAGER_PPI *Record, UINT16 Value) {
  // Slot 0 is skipped but included in TokenCount, so a count of 3 means tokens in slots 1 and 2.
  // That leaves index 0 free to mean "not found".
  for (UINT16 Index = 1; Index < Record->TokenCount; Index++) {
    if (Record->TokenTable[Index] == Value) return Index;
  }
  return 0;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI CmosLowerBankAccess(CONST EFI_PEI_SERVICES **, UINT8 Operation, UINT16 Register,
                                                 UINT8 *Data) {
  if (Register > CMOS_LOWER_BANK_LAST) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_SUCCESS;
  // A time byte read during the update may be half changed. A chip that
  // never ends its update must not stop the boot: the read goes on and says
  // its data may be stale.
  if (Operation == CMOS_OPERATION_READ && Register <= RTC_LAST_TIME_REGISTER && !WaitForUpdateEnd()) {
    Status = EFI_WARN_STALE_DATA;
  }
  AccessChip(Register, Operation, Data);
  return Status;
}

extern "C" EFI_STATUS EFIAPI CmosUpperBankAccess(CONST EFI_PEI_SERVICES **, UINT8 Operation, UINT16 Register,
                                                 UINT8 *Data) {
  if (Register < CMOS_UPPER_BANK_FIRST || Register > CMOS_UPPER_BANK_LAST) return EFI_INVALID_PARAMETER;
  AccessChip(Register, Operation, Data);
  return EFI_SUCCESS;
}

EFI_STATUS CmosBankDispatch(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Operation, UINT16 Register, UINT8 *Data) {
  // Slot 0 of the bank table is not used. The first bank that covers the register and has a way to
  // reach it wins, so the order of the table matters where ranges overlap.
  for (UINT16 Index = 1; Index < CMOS_BANK_COUNT; Index++) {
    CONST CMOS_BANK &Bank = gCmosBanks[Index];
    if (Register < Bank.LowRegister || Register > Bank.HighRegister) continue;
    // An access function takes precedence over the bank's ports. The port path below neither waits
    // for a clock update nor sets the NMI-disable bit, so a bank that needs either must supply a
    // function.
    if (Bank.Access != nullptr) return Bank.Access(PeiServices, Operation, Register, Data);
    // A bank with neither a function nor both ports is passed over, and the search goes on to the
    // next one.
    if (Bank.IndexPort != 0 && Bank.DataPort != 0) {
      PortOut8(Bank.IndexPort, (UINT8)Register);
      AccessDataPort(Bank.DataPort, Operation, Data);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The list must be in ascending order from slot 1, because the search stops at the first larger
// entry. With 0x10 and 0x20 in slots 1 and 2 and a count of 3, looking for 0x18 ends at 0x20 and
// returns FALSE.
BOOLEAN CmosListHas(CONST UINT16 *List, UINT16 Count, UINT16 Register) {
  for (UINT16 Index = 1; Index < Count && List[Index] <= Register; Index++) {
    if (List[Index] == Register) return TRUE;
  }
  return FALSE;
}

// A register counts towards the checksum when it lies in the managed range and is on neither
// exception list.
BOOLEAN CmosIsChecksummed(CONST CMOS_MANAGER_PPI *Record, UINT16 Register) {
  return Register >= Record->FirstManagedRegister && Register <= Record->LastManagedRegister &&
         !CmosListHas(Record->NoChecksumList, Record->NoChecksumCount, Register) &&
         !CmosListHas(Record->PersistentList, Record->PersistentCount, Register);
}

EFI_STATUS CmosPhysicalAccess(CMOS_MANAGER_PPI *Record, UINT8 Operation, UINT16 Register, UINT8 Mask, UINT8 *Data) {
  // Writes read first too: the bits outside the mask keep their values.
  UINT8 Old = 0;
  // If this read fails, a write ends here with the register untouched. A stale-data warning does
  // not stop it.
  EFI_STATUS Status = CmosBankDispatch(Record->PeiServices, CMOS_OPERATION_READ, Register, &Old);
  if (EFI_ERROR(Status)) return Status;
  if (Operation == CMOS_OPERATION_READ) {
    *Data = Old;
    return Status;
  }
  // *Data must already be shifted into place and lie within Mask, since it is not masked here. Old
  // 0xB5, Mask 0x0C and *Data 0x08 give 0xB1 | 0x08 = 0xB9.
  UINT8 New = (UINT8)((Old & ~Mask) | *Data);
  // The two checksum calls bracket the write, and the first hands its result to the second. The
  // second runs even when the write failed; the caller gets the status of the write.
  CMOS_CHECKSUM_UPDATE Update = CmosChecksumBeforeWrite(Record, Register, Old, New);
  Status = CmosBankDispatch(Record->PeiServices, CMOS_OPERATION_WRITE, Register, &New);
  CmosChecksumAfterWrite(Record, Update);
  return Status;
}

EFI_STATUS CmosRegisterAccess(CMOS_MANAGER_PPI *Record, UINT8 Operation, UINT16 Register, UINT8 Mask, UINT8 *Data) {
  // Without the buffered flag everything goes to the chip. With it, a register on the no-checksum
  // list still does, but only while the usable and keep-unchecked flags are both set; all else
  // goes to the buffer.
  if (!CmosAnySet(Record, CMOS_STS_BUFFERED) ||
      (CmosAllSet(Record, CMOS_STS_USABLE | CMOS_STS_KEEP_UNCHECKED) &&
       CmosListHas(Record->NoChecksumList, Record->NoChecksumCount, Register))) {
    return CmosPhysicalAccess(Record, Operation, Register, Mask, Data);
  }
  return CmosBufferedAccess(Record, Operation, Register, Mask, Data);
}

extern "C" EFI_STATUS EFIAPI CmosRead(CMOS_MANAGER_PPI *This, UINT16 TokenOrRegister, UINT8 *Data) {
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  // The clock and status registers skip the state check, the token table and the buffer, so they
  // can be read even when the RAM is unusable.
  if (TokenOrRegister <= kAlwaysReadableLast) {
    return CmosBankDispatch(This->PeiServices, CMOS_OPERATION_READ, TokenOrRegister, Data);
  }
  // Plain register numbers above those go straight to the bank even while buffering is on; only
  // tokens pass through CmosRegisterAccess().
  if (TokenOrRegister < CMOS_TOKEN_FIRST) {
    if (!CmosAnySet(This, CMOS_STS_USABLE)) return EFI_DEVICE_ERROR;
    return CmosBankDispatch(This->PeiServices, CMOS_OPERATION_READ, TokenOrRegister, Data);
  }
  UINT16 Token = TokenOrRegister;
  // The number must be in the token table; one that merely decodes to a register and a field is
  // refused.
  if (FindToken(This, Token) == 0) return EFI_INVALID_PARAMETER;
  // A local byte takes the whole register, so *Data stays untouched on an error. A field of width
  // 3 at position 4 in 0x6A comes out as (0x6A >> 4) & 0x07 = 6.
  UINT8 Byte = 0;
  EFI_STATUS Status =
      CmosRegisterAccess(This, CMOS_OPERATION_READ, CMOS_TOKEN_REGISTER(Token), CMOS_TOKEN_FIELD_MASK(Token), &Byte);
  if (EFI_ERROR(Status)) return Status;
  *Data = (UINT8)((Byte >> CMOS_TOKEN_POSITION(Token)) & FieldValueMask(Token));
  return Status;
}

extern "C" EFI_STATUS EFIAPI CmosWrite(CMOS_MANAGER_PPI *This, UINT16 TokenOrRegister, UINT8 Value) {
  if (TokenOrRegister <= kAlwaysReadableLast) {
    return CmosBankDispatch(This->PeiServices, CMOS_OPERATION_WRITE, TokenOrRegister, &Value);
  }
  if (TokenOrRegister < CMOS_TOKEN_FIRST) {
    // Tested before the managed range, so an unusable RAM gives EFI_DEVICE_ERROR for managed
    // registers as well.
    if (!CmosAnySet(This, CMOS_STS_USABLE)) return EFI_DEVICE_ERROR;
    // Managed registers are written by token only, so the checksum follows.
    if (TokenOrRegister >= CMOS_FIRST_MANAGED_REGISTER && TokenOrRegister <= CMOS_UPPER_BANK_LAST) {
      return EFI_INVALID_PARAMETER;
    }
    return CmosBankDispatch(This->PeiServices, CMOS_OPERATION_WRITE, TokenOrRegister, &Value);
  }
  UINT16 Token = TokenOrRegister;
  if (FindToken(This, Token) == 0) return EFI_INVALID_PARAMETER;
  // A value too wide for its field is refused rather than cut: 9 in a 3-bit field leaves bit 3 set
  // outside 0x07. CmosPhysicalAccess() relies on this, as stray bits would be merged into
  // neighbouring fields.
  if ((Value & ~FieldValueMask(Token)) != 0) return EFI_INVALID_PARAMETER;
  // The lower layers work on whole register bytes: 5 in a field at position 4 is passed on as
  // 0x50.
  UINT8 Shifted = (UINT8)(Value << CMOS_TOKEN_POSITION(Token));
  return CmosRegisterAccess(This, CMOS_OPERATION_WRITE, CMOS_TOKEN_REGISTER(Token), CMOS_TOKEN_FIELD_MASK(Token),
                            &Shifted);
}

extern "C" UINT16 EFIAPI CmosGetRegisterToken(CMOS_MANAGER_PPI *This, UINT16 Register) {
  // The first token in table order for the register decides the answer, even if a whole-register
  // token follows later; 0 also means that no token names the register.
  for (UINT16 Index = 1; Index < This->TokenCount; Index++) {
    UINT16 Token = This->TokenTable[Index];
    if (CMOS_TOKEN_REGISTER(Token) != Register) continue;
    // Only a whole-register token answers; a register whose first token is
    // a narrower field has none.
    return CMOS_TOKEN_WIDTH(Token) == 8 ? Token : 0;
  }
  return 0;
}
