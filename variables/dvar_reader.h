// Reading the DVAR store, the flash log of data-store items: choosing the
// copy, walking its records with a cursor, and finding an item by namespace
// and numeric id. The store is only read here; every read stays inside the
// chosen copy, and a damaged record ends the walk.
#pragma once

#include <type_traits>

#include "dvar_store.h"
#include "platform/platform_data.h"

// Offset of the first record in a copy.
inline constexpr UINT32 DVAR_FIRST_RECORD = sizeof(DVAR_STORE_HEADER);
// GuidOffset of a record that carries no GUID.
inline constexpr UINT32 DVAR_NO_GUID = 0;

// The walk state over one copy and the fields of the record it is on.
// Offsets count from Base. Trivially copyable: it lives in the data store's
// context HOB.
struct DVAR_CURSOR {
  CONST UINT8 *Base;  // the chosen copy; NULL for an empty store
  UINT32 Limit;       // records end at or before this offset
  UINT32 Offset;      // of the current record
  UINT32 Length;      // of the current record, 0 before the first and at the end
  UINT8 Type;
  UINT8 Flags;
  UINT8 AttributesWidth;
  UINT8 GuidNumberWidth;
  UINT8 IdWidth;
  UINT8 DataSizeWidth;
  UINT32 Attributes;
  UINT32 GuidNumber;
  UINT32 GuidOffset;  // DVAR_NO_GUID without DVAR_FLAG_GUID
  UINT32 NumericId;
  UINT32 NameLength;  // in bytes
  UINT32 NameOffset;
  UINT32 DataSize;
  UINT32 DataOffset;
};
static_assert(std::is_trivially_copyable_v<DVAR_CURSOR>, "the cursor is copied with its HOB");

// The value of Width bytes at Address, least significant first, each byte
// complemented. Width is 1, 2 or 4.
UINT32 ReadInverted(CONST UINT8 *Address, UINTN Width);

// Chooses between two copies of CopySize bytes: copy A when its header is
// active, else copy B whatever it holds. The walk limit is the chosen copy's
// used size when its header is active or retiring, else CopySize; a used
// size beyond the copy is cut to CopySize. Either copy may be NULL (absent).
VOID DvarOpenCopies(CONST UINT8 *CopyA, CONST UINT8 *CopyB, UINT32 CopySize, DVAR_CURSOR *Cursor);

// Opens the store the flash area HOB describes; NULL gives an empty store.
VOID DvarOpenStore(CONST FLASH_AREA_HOB *Area, DVAR_CURSOR *Cursor);

// Places the cursor before the first record of its copy.
VOID DvarRewind(DVAR_CURSOR *Cursor);

// Advances to the next record and parses it. FALSE at the end of the walk:
// past the limit, or at a record that does not fit or is not valid.
BOOLEAN DvarNextRecord(DVAR_CURSOR *Cursor);

// The validity rules for the record the cursor has parsed.
BOOLEAN DvarRecordValid(CONST DVAR_CURSOR *Cursor);

// Walks from the start for the item (Namespace, NumericId): a current record
// wins wherever it stands, else the last updating record serves; deleted
// records never match. TRUE with the cursor on the record found.
BOOLEAN DvarFindRecord(DVAR_CURSOR *Cursor, CONST EFI_GUID *Namespace, UINT32 NumericId);

// Reads an item through the cursor (rewound first). *Size is set to the
// stored size, and the data copied when it fits and Data is given:
// EFI_SUCCESS, EFI_BUFFER_TOO_SMALL, or EFI_NOT_FOUND with *Size unchanged.
[[nodiscard]] EFI_STATUS DvarGetItem(DVAR_CURSOR *Cursor, UINT32 Key, CONST EFI_GUID *Namespace, UINTN *Size,
                                     VOID *Data);
