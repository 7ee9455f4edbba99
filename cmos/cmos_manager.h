// The CMOS manager's routines: the members of CMOS_MANAGER_PPI, the search
// for or creation of the record, and its two hooks.
#pragma once

#include <type_traits>

#include "cmos_manager_hob.h"
#include "ppi/cmos_manager.h"

// The record lives in pool and moves with the HOB list at the switch to
// memory; the HOB goes on to the next phase as it stands.
static_assert(std::is_trivially_copyable_v<CMOS_MANAGER_PPI>, "the record moves byte for byte with the HOB list");
static_assert(std::is_trivially_copyable_v<CMOS_MANAGER_HOB>, "the HOB is handed on byte for byte");

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI CmosManagerPreMemoryHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                         CONST EFI_PEI_SERVICES **PeiServices);
[[nodiscard]] EFI_STATUS EFIAPI CmosManagerPostMemoryHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                          CONST EFI_PEI_SERVICES **PeiServices);

// Tokens and registers.
[[nodiscard]] EFI_STATUS EFIAPI CmosRead(CMOS_MANAGER_PPI *This, UINT16 TokenOrRegister, UINT8 *Data);
[[nodiscard]] EFI_STATUS EFIAPI CmosWrite(CMOS_MANAGER_PPI *This, UINT16 TokenOrRegister, UINT8 Value);
UINT16 EFIAPI CmosGetRegisterToken(CMOS_MANAGER_PPI *This, UINT16 Register);

// The clock.
[[nodiscard]] EFI_STATUS EFIAPI CmosGetTime(CMOS_MANAGER_PPI *This, EFI_TIME *Time);
[[nodiscard]] EFI_STATUS EFIAPI CmosSetTime(CMOS_MANAGER_PPI *This, EFI_TIME *Time);

// The status word and its side effects.
VOID EFIAPI CmosSetStatus(CMOS_MANAGER_PPI *This, UINT32 Bits);
VOID EFIAPI CmosClearStatus(CMOS_MANAGER_PPI *This, UINT32 Bits);
BOOLEAN EFIAPI CmosAllSet(CMOS_MANAGER_PPI *This, UINT32 Bits);
BOOLEAN EFIAPI CmosAnySet(CMOS_MANAGER_PPI *This, UINT32 Bits);
[[nodiscard]] EFI_STATUS EFIAPI CmosGetLegacyStatus(CMOS_MANAGER_PPI *This, CMOS_LEGACY_STATUS *Out);

// The checksum.
[[nodiscard]] EFI_STATUS EFIAPI CmosComputeChecksum(CMOS_MANAGER_PPI *This, UINT16 *Checksum);
[[nodiscard]] EFI_STATUS EFIAPI CmosReadChecksum(CMOS_MANAGER_PPI *This, UINT16 *Checksum);
[[nodiscard]] EFI_STATUS EFIAPI CmosWriteChecksum(CMOS_MANAGER_PPI *This, UINT16 Checksum);

// Defaults and buffered mode.
[[nodiscard]] EFI_STATUS EFIAPI CmosLoadDefaults(CMOS_MANAGER_PPI *This);
[[nodiscard]] EFI_STATUS EFIAPI CmosBufferedMode(CMOS_MANAGER_PPI *This, UINT32 Flags);

// The record as an interface.
[[nodiscard]] EFI_STATUS EFIAPI CmosInstallInterface(CMOS_MANAGER_PPI *This);
CMOS_MANAGER_PPI *EFIAPI CmosGetValidManager(CMOS_MANAGER_PPI *This);
[[nodiscard]] EFI_STATUS EFIAPI CmosWriteManagerAddress(CMOS_MANAGER_PPI *This, UINT32 Value);
[[nodiscard]] EFI_STATUS EFIAPI CmosReadManagerAddress(CMOS_MANAGER_PPI *This, UINT32 *Value);
}

// The copy of the defaults image that buffered mode makes before memory: a
// GUID HOB, so that it is found again once the HOB list has moved.
#define CMOS_BUFFERED_DEFAULTS_HOB_GUID \
  EFI_GUID_INIT(0x3D1C8E52, 0x6B0F, 0x4E7A, 0x9A, 0x54, 0x2F, 0x6B, 0x1C, 0x0D, 0x8E, 0x31)

// Points the record at that copy where the HOB list now holds it, if buffered
// mode made one and the manager's HOB does not hold the image yet.
VOID CmosFindMovedDefaults(CMOS_MANAGER_PPI *Record);

// The installed manager, marked re-entered, or a new record with its
// platform checks made and its checksum computed; NULL without pool.
CMOS_MANAGER_PPI *CmosFindOrCreateManager(CONST EFI_PEI_SERVICES **PeiServices);
