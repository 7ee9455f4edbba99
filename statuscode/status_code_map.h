// The status code map: for each progress or error code, its indicator code,
// its checkpoint key and its error-log code. Look-ups go through a cache
// kept in a GUID HOB, because the several routines of one report all ask
// about the same code.
#pragma once

#include "pei_services.h"

inline constexpr UINT8 STATUS_INDICATOR_NONE = 27;
inline constexpr UINT16 CHECKPOINT_KEY_NONE = 0xC1;
inline constexpr UINT32 STATUS_CODE_MAP_ROWS = 63;

struct STATUS_CODE_MAP_ROW {
  UINT32 CodeType;  // 1 progress, 2 error
  EFI_STATUS_CODE_VALUE Value;
  UINT8 IndicatorCode;   // 0-26, or STATUS_INDICATOR_NONE
  UINT16 CheckpointKey;  // CHECKPOINT_KEY_NONE for none
  UINT32 ErrorLogCode;   // 0 for none
};
extern CONST STATUS_CODE_MAP_ROW StatusCodeMap[STATUS_CODE_MAP_ROWS];

#define STATUS_CODE_LOOKUP_CACHE_GUID \
  EFI_GUID_INIT(0x8C3B1985, 0xD87A, 0x419C, 0xA0, 0xAE, 0xEC, 0x21, 0xB9, 0x6E, 0x90, 0x21)

inline constexpr UINT32 STATUS_CODE_CACHE_SLOTS = 5;
inline constexpr UINT32 STATUS_CODE_CACHE_EMPTY = 0xFFFFFFFF;

// Data of the cache HOB; it reaches DXE with the HOB list, so its layout is fixed.
struct STATUS_CODE_LOOKUP_CACHE {
  UINT8 Valid;  // 1 when Rows lists every matching row
  UINT8 Reset;  // set to 1 by every reset
  UINT16 Reserved;
  UINT32 CodeType;
  UINT32 Value;
  UINT32 Rows[STATUS_CODE_CACHE_SLOTS];
};
static_assert(sizeof(STATUS_CODE_LOOKUP_CACHE) == 32, "the look-up cache holds 32 bytes of data");
static_assert(__builtin_offsetof(STATUS_CODE_LOOKUP_CACHE, Rows) == 12, "row numbers start at offset 12");

// Iterates the map rows whose type is the low byte of Type and whose value
// is Value. Start with *Cursor = 0 and call again with the same cursor;
// TRUE gives the next row number in *Row, FALSE ends the iteration.
BOOLEAN FindStatusCodeRow(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                          UINT32 *Cursor, UINT32 *Row);
