// The status word: its latches in register 0x46, its copy in the manager's
// HOB, the diagnostic byte, and the legacy view of it. The registers and
// tokens it uses are fixed and always exist: their accesses cannot fail.
#include "cmos/cmos_access.h"
#include "cmos/cmos_manager.h"
#include "cmos/rtc_registers.h"
#include "cmos_manager_hob.h"

namespace {

struct LATCH {
  UINT32 Bit;
  UINT16 Token;
  UINT8 LegacyFlag;
};

// While the RAM is usable, these events are also latched in CMOS, in this
// order; clearing the status bit leaves the latch.
constexpr LATCH kLatches[] = {
    {CMOS_STS_POWER_LOST, CMOS_TOKEN_POWER_LOST_LATCH, CMOS_LEGACY_POWER_LOST},
    {CMOS_STS_BAD_CHECKSUM, CMOS_TOKEN_BAD_CHECKSUM_LATCH, CMOS_LEGACY_BAD_CHECKSUM},
    {CMOS_STS_DEFAULTS_LOADED, CMOS_TOKEN_DEFAULTS_LOADED_LATCH, CMOS_LEGACY_DEFAULTS_LOADED},
    {CMOS_STS_FIRST_BOOT, CMOS_TOKEN_FIRST_BOOT_LATCH, CMOS_LEGACY_FIRST_BOOT},
};
// The order in which the legacy status reads them.
constexpr UINT8 kLegacyReadOrder[] = {0, 2, 3, 1};

constexpr UINT8 kCallerLegacyFlags = 0xC0;

// Read-modify-write of the diagnostic byte; SetBits 0 writes it back as read.
VOID UpdateDiagnosticRegister(CMOS_MANAGER_PPI *Record, UINT8 SetBits) {
  UINT8 Value = 0;
  if (EFI_ERROR(CmosBankDispatch(Record->PeiServices, CMOS_OPERATION_READ, CMOS_DIAGNOSTIC_REGISTER, &Value))) return;
  Value |= SetBits;
  (VOID) CmosBankDispatch(Record->PeiServices, CMOS_OPERATION_WRITE, CMOS_DIAGNOSTIC_REGISTER, &Value);
}

VOID CopyStatusToHob(CMOS_MANAGER_PPI *Record) {
  if (Record->Hob != nullptr) Record->Hob->Data.Status = Record->Status;
}

}  // namespace

extern "C" VOID EFIAPI CmosSetStatus(CMOS_MANAGER_PPI *This, UINT32 Bits) {
  This->Status |= Bits;
  if (CmosAnySet(This, CMOS_STS_USABLE)) {
    for (CONST LATCH &Latch : kLatches) {
      if ((Bits & Latch.Bit) != 0) (VOID) CmosWrite(This, Latch.Token, 1);
    }
  }
  CopyStatusToHob(This);
  if ((Bits & CMOS_STS_BAD_CHECKSUM) != 0) UpdateDiagnosticRegister(This, CMOS_DIAGNOSTIC_BAD_CHECKSUM);
  if ((Bits & CMOS_STS_POWER_LOST) != 0) UpdateDiagnosticRegister(This, CMOS_DIAGNOSTIC_POWER_LOST);
}

extern "C" VOID EFIAPI CmosClearStatus(CMOS_MANAGER_PPI *This, UINT32 Bits) {
  This->Status &= ~Bits;
  CopyStatusToHob(This);
  // The diagnostic bits stay: the byte is only read and written back.
  if ((Bits & CMOS_STS_BAD_CHECKSUM) != 0) UpdateDiagnosticRegister(This, 0);
  if ((Bits & CMOS_STS_POWER_LOST) != 0) UpdateDiagnosticRegister(This, 0);
}

extern "C" BOOLEAN EFIAPI CmosAllSet(CMOS_MANAGER_PPI *This, UINT32 Bits) { return (This->Status & Bits) == Bits; }

extern "C" BOOLEAN EFIAPI CmosAnySet(CMOS_MANAGER_PPI *This, UINT32 Bits) { return (This->Status & Bits) != 0; }

extern "C" EFI_STATUS EFIAPI CmosGetLegacyStatus(CMOS_MANAGER_PPI *This, CMOS_LEGACY_STATUS *Out) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  Out->DiagnosticRegister = CMOS_DIAGNOSTIC_REGISTER;
  Out->StatusDRegister = RTC_REGISTER_D;
  // The chip's own bytes, whether or not the manager is buffered.
  (VOID) CmosPhysicalAccess(This, CMOS_OPERATION_READ, RTC_REGISTER_D, 0xFF, &Out->StatusDValue);
  (VOID) CmosPhysicalAccess(This, CMOS_OPERATION_READ, CMOS_DIAGNOSTIC_REGISTER, 0xFF, &Out->DiagnosticValue);

  BOOLEAN Usable = CmosAnySet(This, CMOS_STS_USABLE);
  UINT8 Flags = (UINT8)(Out->Flags & kCallerLegacyFlags);
  if (CmosAnySet(This, CMOS_STS_BUFFERED)) Flags |= CMOS_LEGACY_BUFFERED;
  if (!Usable) Flags |= CMOS_LEGACY_NOT_USABLE;
  for (UINT8 Index : kLegacyReadOrder) {
    CONST LATCH &Latch = kLatches[Index];
    // A usable chip's latches remember what earlier boots saw too; without
    // one only this boot's status is known.
    BOOLEAN Seen = CmosAnySet(This, Latch.Bit);
    if (Usable) {
      UINT8 Bit = 0;
      (VOID) CmosRead(This, Latch.Token, &Bit);
      Seen = Bit != 0;
    }
    if (Seen) Flags |= Latch.LegacyFlag;
  }
  Out->Flags = Flags;
  return EFI_SUCCESS;
}
