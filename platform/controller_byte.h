// The LPC enables for the keyboard controller and the capture of the byte
// its output buffer holds at start-up, kept in the data store and CMOS.
#pragma once

#include "pei_services.h"
#include "platform/cmos_map.h"

inline constexpr UINT16 KBC_DATA_PORT = 0x60;
inline constexpr UINT16 KBC_STATUS_PORT = 0x64;
inline constexpr UINT8 KBC_STATUS_CAPTURE = 0x81;  // output full and bit 7, both needed
inline constexpr UINT32 CONTROLLER_BYTE_KEY = 0x40;
inline constexpr UINT8 CONTROLLER_BYTE_CMOS_REGISTER = CMOS_CONTROLLER_BYTE_REGISTER;
inline constexpr UINT32 LPC_KBC_DECODE_VALUE = 0x1C0F0000;  // registers 0x80 and 0x82 in one dword

// Status reads one wait may take. About 65 ms of port reads: more than a
// controller needs after its self test, short enough not to stall a boot
// where none answers.
inline constexpr UINT32 KBC_WAIT_READS = 0x10000;

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI LpcKbcDecodeInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// Also the notify routine for the data-store PPI; the descriptor and the PPI
// it is given are not used.
[[nodiscard]] EFI_STATUS EFIAPI CaptureControllerByte(EFI_PEI_SERVICES **PeiServices,
                                                      EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);
}
