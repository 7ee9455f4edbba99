// Early Super I/O set-up: open the LPC decodes the chip needs, then program
// its configuration and runtime registers from a table.
#pragma once

#include "pei_services.h"

struct SIO_DECODE_ROW {
  UINT16 Port;
  UINT8 Param;
  UINT32 Type;  // LpcSetFixedDecode type; 0xFF with a port other than 0x2E/0x4E is a generic range
};

// Mask 0xFF writes Value without reading; any other mask reads the port,
// keeps the Mask bits and ORs in Value.
struct SIO_REGISTER_ROW {
  UINT16 Port;
  UINT8 Mask;
  UINT8 Value;
};

inline constexpr UINTN SIO_DECODE_ROWS = 4;
inline constexpr UINTN SIO_REGISTER_ROWS = 77;
extern CONST SIO_DECODE_ROW SIO_DECODE_TABLE[SIO_DECODE_ROWS];
extern CONST SIO_REGISTER_ROW SIO_REGISTER_TABLE[SIO_REGISTER_ROWS];

extern "C" [[nodiscard]] EFI_STATUS EFIAPI SuperIoEarlyInit(EFI_PEI_FILE_HANDLE FileHandle,
                                                            CONST EFI_PEI_SERVICES **PeiServices);
