// How the manager reaches one register: the bank dispatch over the bank
// table, the physical access with its checksum bookkeeping, the buffered
// access to the defaults image, and the access path that picks between them.
#pragma once

#include "cmos/cmos_tables.h"

extern "C" {
// Registers 0x00-0x7F through 0x70/0x71, with the index's NMI bit set. Reads
// of the time registers first wait for the update cycle to end; a wait that
// runs out still reads and answers EFI_WARN_STALE_DATA.
[[nodiscard]] EFI_STATUS EFIAPI CmosLowerBankAccess(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Operation,
                                                    UINT16 Register, UINT8 *Data);
// Registers 0x80-0xFF through 0x72/0x73.
[[nodiscard]] EFI_STATUS EFIAPI CmosUpperBankAccess(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Operation,
                                                    UINT16 Register, UINT8 *Data);
}

// One register through the first bank that covers it; EFI_NOT_FOUND when
// none does.
[[nodiscard]] EFI_STATUS CmosBankDispatch(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Operation, UINT16 Register,
                                          UINT8 *Data);

// The chip itself: a read answers the register's byte; a write stores
// (old & ~Mask) | *Data and keeps the stored checksum up to date.
[[nodiscard]] EFI_STATUS CmosPhysicalAccess(CMOS_MANAGER_PPI *Record, UINT8 Operation, UINT16 Register, UINT8 Mask,
                                            UINT8 *Data);

// The register's entry of the defaults image, in place of the chip.
[[nodiscard]] EFI_STATUS CmosBufferedAccess(CMOS_MANAGER_PPI *Record, UINT8 Operation, UINT16 Register, UINT8 Mask,
                                            UINT8 *Data);

// What a token's register goes through: the image in buffered mode, except
// no-checksum registers of a usable chip while they keep their hardware
// values; the chip otherwise.
[[nodiscard]] EFI_STATUS CmosRegisterAccess(CMOS_MANAGER_PPI *Record, UINT8 Operation, UINT16 Register, UINT8 Mask,
                                            UINT8 *Data);

// Whether a sorted list (entry 0 a placeholder) holds the register.
BOOLEAN CmosListHas(CONST UINT16 *List, UINT16 Count, UINT16 Register);
// A managed register in neither list.
BOOLEAN CmosIsChecksummed(CONST CMOS_MANAGER_PPI *Record, UINT16 Register);

// The checksum change of one write, taken before the byte is stored and
// written back after it, unless the checksum's own writes are under way.
struct CMOS_CHECKSUM_UPDATE {
  BOOLEAN Tracked;  // the lock was clear
  UINT16 Sum;
};
CMOS_CHECKSUM_UPDATE CmosChecksumBeforeWrite(CMOS_MANAGER_PPI *Record, UINT16 Register, UINT8 Old, UINT8 New);
VOID CmosChecksumAfterWrite(CMOS_MANAGER_PPI *Record, CONST CMOS_CHECKSUM_UPDATE &Update);
