// The firmware's small text formatter: a fixed buffer, no allocation, the
// conversions PEI code uses, status names and GUIDs.
#pragma once

#include "efi_types.h"

inline constexpr UINTN FORMAT_TEXT_FAILED = ~(UINTN)0;

// Formats into Buffer (BufferSize bytes, counting the NUL) from consecutive
// 32-bit argument items; a 64-bit item takes two, low half first. Returns
// the characters written before the NUL, or FORMAT_TEXT_FAILED when Buffer
// or Format is NULL or BufferSize is 0 (nothing is written then).
UINTN FormatTextV(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, CONST UINT32 *Arguments);

// The same over an argument area of ItemCount items; items past its end
// read as 0, so a format asking for more never reads outside the area.
UINTN FormatTextItems(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, CONST UINT32 *Arguments, UINTN ItemCount);

// Variadic form. Integers are passed as in C (UINT64 for "l" conversions),
// pointers as pointers; they are gathered into items and formatted.
UINTN FormatText(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...);

// Name of a status value for "%r", or NULL when it has none.
CONST CHAR8 *StatusName(EFI_STATUS Status);

struct STATUS_NAME_ROW {
  EFI_STATUS First;  // status value of the first name
  UINT32 Count;
  CONST CHAR8 *CONST *Names;
};
extern CONST STATUS_NAME_ROW StatusNameTable[];
extern CONST UINTN StatusNameTableRows;
