// A pending capsule update, signalled through five bytes of the upper CMOS
// bank and consumed so that it acts for one boot only.
#pragma once

#include "pei_services.h"
#include "platform/cmos_map.h"

// Vendor GUID of the variable "QelCapUp".
#define CAPSULE_UPDATE_VARIABLE_GUID \
  EFI_GUID_INIT(0xFAC2EFAD, 0x8511, 0x4E34, 0x9C, 0xAE, 0x16, 0xA2, 0x57, 0xBA, 0x94, 0x88)

// Upper-bank CMOS indices: the 32-bit value, least significant byte first,
// then the seen marker (0 = not yet seen).
inline constexpr UINT8 CAPSULE_CMOS_VALUE = CMOS_CAPSULE_VALUE_REGISTER - CMOS_UPPER_BANK_BASE;
inline constexpr UINT8 CAPSULE_CMOS_MARKER = CMOS_CAPSULE_MARKER_REGISTER - CMOS_UPPER_BANK_BASE;
inline constexpr UINT16 CAPSULE_CMOS_INDEX_PORT = 0x72;
inline constexpr UINT16 CAPSULE_CMOS_DATA_PORT = 0x73;

// EFI_SUCCESS when an update is pending (a nonzero value, the marker 0);
// sets the marker. A marker already set clears all five bytes.
[[nodiscard]] EFI_STATUS ReadCapsuleMarker(VOID);

extern "C" {
// Hook list A: installs PEI_CAPSULE_UPDATE_PENDING_PPI when an update is pending.
[[nodiscard]] EFI_STATUS EFIAPI CapsuleUpdateHook(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
}
