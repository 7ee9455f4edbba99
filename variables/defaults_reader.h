// Reading the built-in defaults table: default values of data-store items by
// (namespace, key), and the selection of setup variables whose room the data
// store reserves. Binary searches over the table's sorted arrays; every read
// stays inside the table's size, so a damaged table only answers "not found".
#pragma once

#include <type_traits>

#include "builtin_defaults.h"

// Reader flags.
inline constexpr UINT32 DEFAULTS_READER_SEARCH_VARIABLES = 0x100;  // DefaultsFindVariable may search
inline constexpr UINT32 DEFAULTS_READER_VARIABLES_SELECTED = 0x010;

inline constexpr UINT32 DEFAULTS_NO_VARIABLE = 0xFFFFFFFFu;

// One selected variable, in the caller's entry area. The buffers follow the
// entries, each as large as its variable.
struct DEFAULTS_SELECTED_VARIABLE {
  UINT16 VariableIndex;  // bits 0-12; bits 13-15 are flags of the caller
  UINT16 BufferOffset;   // from the first buffer
  UINT8 Reserved[4];
};
static_assert(sizeof(DEFAULTS_SELECTED_VARIABLE) == 8, "selected-variable entries are 8 bytes");

inline constexpr UINT16 DEFAULTS_SELECTED_INDEX_MASK = 0x1FFF;
inline constexpr UINT16 DEFAULTS_SELECTED_FLAGS_MASK = 0xE000;

// A variable asked for by DefaultsSelectVariables.
struct DEFAULTS_VARIABLE_NAME {
  CONST CHAR16 *Name;
  CONST EFI_GUID *Guid;
};

// The reader's state. Array starts are byte offsets from Table. Trivially
// copyable: it lives in the data store's context HOB, and the selected
// entries live in the caller's memory behind it.
struct DEFAULTS_READER {
  CONST UINT8 *Table;  // NULL: no table, every look-up fails
  UINT32 TableSize;
  UINT32 Variables;
  UINT32 Namespaces;
  UINT32 Keys;
  UINT32 Guids;
  UINT32 Names;
  UINT32 Values;
  UINT32 Flags;
  UINT32 FoundVariable;  // index of the entry found last, or DEFAULTS_NO_VARIABLE
  UINT32 SelectedCount;
};
static_assert(std::is_trivially_copyable_v<DEFAULTS_READER>, "the reader is copied with its HOB");

// Size of the table at Table as its header gives it: the arrays and the
// value pool. 0 without a table.
UINT32 DefaultsTableSize(CONST UINT8 *Table);

// Sets the reader up over TableSize bytes at Table. A header whose arrays
// do not fit leaves the reader without a table.
VOID DefaultsReaderInit(DEFAULTS_READER *Reader, CONST UINT8 *Table, UINT32 TableSize);

// The default of (Namespace, Key): EFI_SUCCESS with *Size set and the value
// copied when Data is given; EFI_BUFFER_TOO_SMALL with *Size unchanged when
// it is smaller than the value; EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS DefaultsGetItem(CONST DEFAULTS_READER *Reader, UINT32 Key, CONST EFI_GUID *Namespace,
                                         UINTN *Size, VOID *Data);

// The items the table holds, one a call, namespace by namespace in the
// table's order, for tools that list them: *Cursor starts at 0. FALSE once
// there is none left. A namespace whose keys lie outside the table is
// passed over, as DefaultsGetItem finds nothing in it.
BOOLEAN DefaultsNextItem(CONST DEFAULTS_READER *Reader, UINT32 *Cursor, EFI_GUID *Namespace, UINT32 *Key);

// Searches the variable entries for (Name, Guid) and remembers the entry
// found, or forgets the earlier one. FALSE once the variables are disabled.
BOOLEAN DefaultsFindVariable(DEFAULTS_READER *Reader, CONST CHAR16 *Name, CONST EFI_GUID *Guid);

// Size in bytes of the variable DefaultsFindVariable found last; 0 for none.
UINT32 DefaultsFoundVariableSize(CONST DEFAULTS_READER *Reader);

// Bytes the caller reserves for the variables of Selection that the table
// holds: an entry plus a buffer of the variable's size for each.
UINTN DefaultsSelectionRoom(DEFAULTS_READER *Reader, CONST DEFAULTS_VARIABLE_NAME *Selection, UINTN Count);

// Selects the variables of Selection that the table holds, in order, with
// their entries in EntryArea (DefaultsSelectionRoom bytes) and buffers
// behind them. Selecting none disables later variable searches.
VOID DefaultsSelectVariables(DEFAULTS_READER *Reader, CONST DEFAULTS_VARIABLE_NAME *Selection, UINTN Count,
                             VOID *EntryArea);
