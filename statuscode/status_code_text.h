// The one line of text a status code produces: a string, a formatted debug
// message or an assertion from its data, or the error line of an error code.
#pragma once

#include "pei_services.h"

inline constexpr UINTN STATUS_CODE_TEXT_SIZE = 256;

#define EFI_STATUS_CODE_DATA_TYPE_STRING_GUID \
  EFI_GUID_INIT(0x92D11080, 0x496F, 0x4D95, 0xBE, 0x7E, 0x03, 0x74, 0x88, 0x38, 0x2B, 0x0A)
#define EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID \
  EFI_GUID_INIT(0x9A4E9246, 0xD553, 0x11D5, 0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9)
#define EFI_STATUS_CODE_SPECIFIC_DATA_GUID \
  EFI_GUID_INIT(0x335984BD, 0xE805, 0x409A, 0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6)
#define EFI_STATUS_CODE_DATA_TYPE_ASSERT_GUID \
  EFI_GUID_INIT(0xDA571595, 0x4D99, 0x487C, 0x82, 0x7C, 0x26, 0x22, 0x67, 0x7D, 0x33, 0x07)

// Byte offsets in the data records, counted from the start of the header.
inline constexpr UINTN STATUS_STRING_TYPE_OFFSET = 20;
inline constexpr UINTN STATUS_STRING_POINTER_OFFSET = 24;
inline constexpr UINT32 STATUS_STRING_ASCII = 0;
inline constexpr UINT32 STATUS_STRING_UNICODE = 1;
inline constexpr UINTN STATUS_DEBUG_LEVEL_OFFSET = 20;
inline constexpr UINTN STATUS_DEBUG_ARGUMENTS_OFFSET = 24;
inline constexpr UINTN STATUS_DEBUG_ARGUMENT_ITEMS = 24;  // 96 bytes
inline constexpr UINTN STATUS_DEBUG_FORMAT_OFFSET = 120;
inline constexpr UINTN STATUS_SPECIFIC_LINE_OFFSET = 20;
inline constexpr UINTN STATUS_SPECIFIC_FILE_OFFSET = 32;
inline constexpr UINTN STATUS_ASSERT_LINE_OFFSET = 40;
inline constexpr UINTN STATUS_ASSERT_FILE_OFFSET = 52;

// Fills Buffer (STATUS_CODE_TEXT_SIZE bytes) or leaves its first byte 0.
[[nodiscard]] EFI_STATUS StatusCodeToText(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                          CONST EFI_STATUS_CODE_DATA *Data, CHAR8 *Buffer);
