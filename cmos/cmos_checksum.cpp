// The 16-bit checksum over the checksummed registers, stored in registers
// 0x40 (high byte) and 0x41 (low byte) and kept current on every write.
// Its accesses go to managed registers and the manager's own tokens, which
// always exist, so their statuses are not looked at.
#include "cmos/cmos_access.h"
#include "cmos/cmos_manager.h"
#include "cmos_manager_hob.h"

extern "C" EFI_STATUS EFIAPI CmosComputeChecksum(CMOS_MANAGER_PPI *This, UINT16 *Checksum) {
  if (Checksum == nullptr) return EFI_INVALID_PARAMETER;
  UINT16 Sum = 0;
  for (UINT32 Register = This->FirstManagedRegister; Register <= This->LastManagedRegister; Register++) {
    if (!CmosIsChecksummed(This, Register)) continue;
    // Through the access path, so in buffered mode the image is summed.
    UINT8 Byte = 0;
    (VOID) CmosRegisterAccess(This, CMOS_OPERATION_READ, Register, 0xFF, &Byte);
    Sum = (UINT16)(Sum + Byte);
  }
  *Checksum = Sum;
  UINT16 Stored = 0;
  (VOID) CmosReadChecksum(This, &Stored);
  if (Stored != Sum) {
    CmosSetStatus(This, CMOS_STS_BAD_CHECKSUM);
  } else {
    CmosClearStatus(This, CMOS_STS_BAD_CHECKSUM);
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI CmosReadChecksum(CMOS_MANAGER_PPI *This, UINT16 *Checksum) {
  if (Checksum == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 High = 0;
  UINT8 Low = 0;
  (VOID) CmosRead(This, CMOS_TOKEN_CHECKSUM_HIGH, &High);
  (VOID) CmosRead(This, CMOS_TOKEN_CHECKSUM_LOW, &Low);
  *Checksum = (UINT16)(High << 8 | Low);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI CmosWriteChecksum(CMOS_MANAGER_PPI *This, UINT16 Checksum) {
  if (This->Hob != nullptr) This->Hob->Data.Checksum = Checksum;
  // The checksum's own bytes are written through the token path, which
  // would otherwise count them as changes.
  CmosSetStatus(This, CMOS_STS_CHECKSUM_LOCK);
  (VOID) CmosWrite(This, CMOS_TOKEN_CHECKSUM_LOW, (UINT8)Checksum);
  (VOID) CmosWrite(This, CMOS_TOKEN_CHECKSUM_HIGH, (UINT8)(Checksum >> 8));
  CmosClearStatus(This, CMOS_STS_CHECKSUM_LOCK);
  return EFI_SUCCESS;
}

CMOS_CHECKSUM_UPDATE CmosChecksumBeforeWrite(CMOS_MANAGER_PPI *Record, UINT16 Register, UINT8 Old, UINT8 New) {
  if (CmosAnySet(Record, CMOS_STS_CHECKSUM_LOCK)) return {FALSE, 0};
  if (!CmosIsChecksummed(Record, Register)) {
    CmosClearStatus(Record, CMOS_STS_CHECKSUM_DELTA);
    return {TRUE, 0};
  }
  UINT16 Sum = 0;
  (VOID) CmosReadChecksum(Record, &Sum);
  CmosSetStatus(Record, CMOS_STS_CHECKSUM_DELTA);
  return {TRUE, (UINT16)(Sum + New - Old)};
}

VOID CmosChecksumAfterWrite(CMOS_MANAGER_PPI *Record, CONST CMOS_CHECKSUM_UPDATE &Update) {
  if (!Update.Tracked || CmosAnySet(Record, CMOS_STS_CHECKSUM_LOCK) || !CmosAnySet(Record, CMOS_STS_CHECKSUM_DELTA)) {
    return;
  }
  // WriteChecksum holds the lock while it stores the sum.
  (VOID) CmosWriteChecksum(Record, Update.Sum);
}
