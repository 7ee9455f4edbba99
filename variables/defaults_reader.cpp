#include "variables/defaults_reader.h"

#include "platform/base_lib.h"

namespace {

// Reads a copy, because the table may lie at any address without regard to alignment.
DEFAULTS_TABLE_HEADER HeaderOf(CONST UINT8 *Table) { return ReadUnaligned<DEFAULTS_TABLE_HEADER>(Table); }

// Offsets of the arrays for a header; Values is where the value pool starts.
struct ARRAY_STARTS {
  UINT32 Variables, Namespaces, Keys, Guids, Names, Values;
};

// Each start is the previous one plus count times entry size, so the order of these lines is the
// table's layout. Questions, images and the question map are computed only to step over them.
ARRAY_STARTS ArrayStarts(CONST DEFAULTS_TABLE_HEADER &Header) {
  ARRAY_STARTS Starts;
  Starts.Variables = sizeof(DEFAULTS_TABLE_HEADER);
  UINT32 Questions = Starts.Variables + Header.VariableCount * (UINT32)sizeof(DEFAULTS_VARIABLE_ENTRY);
  Starts.Namespaces = Questions + Header.QuestionCount * (UINT32)sizeof(DEFAULTS_QUESTION_ENTRY);
  Starts.Keys = Starts.Namespaces + Header.NamespaceCount * (UINT32)sizeof(DEFAULTS_NAMESPACE_ENTRY);
  UINT32 Images = Starts.Keys + Header.KeyCount * (UINT32)sizeof(DEFAULTS_KEY_ENTRY);
  Starts.Guids = Images + Header.ImageCount * (UINT32)sizeof(DEFAULTS_IMAGE_ENTRY);
  // With 3 GUIDs the question map starts 48 bytes after Guids, and with 5 questions Names starts
  // 10 bytes after that.
  UINT32 QuestionMap = Starts.Guids + Header.GuidCount * (UINT32)sizeof(EFI_GUID);
  Starts.Names = QuestionMap + Header.QuestionCount * (UINT32)sizeof(UINT16);
  Starts.Values = Starts.Names + Header.NameChars * (UINT32)sizeof(CHAR16);
  return Starts;
}

template <typename T>
T EntryAt(CONST DEFAULTS_READER *Reader, UINT32 ArrayStart, UINT32 Index) {
  // Index is not checked here; callers must keep it below the array's count.
  return ReadUnaligned<T>(Reader->Table + ArrayStart + (UINTN)Index * sizeof(T));
}

// The GUID an index names, or NULL for an index past the list.
CONST UINT8 *GuidAt(CONST DEFAULTS_READER *Reader, UINT16 Index) {
  if (Index >= HeaderOf(Reader->Table).GuidCount) return nullptr;
  return Reader->Table + Reader->Guids + (UINTN)Index * sizeof(EFI_GUID);
}

// Name order: CHAR16 units as unsigned numbers; the terminator is smaller
// than any character, so a name comes before every longer name it begins.
// The pool's end counts as a terminator.
INTN CompareName(CONST DEFAULTS_READER *Reader, CONST CHAR16 *Name, UINT16 NameOffset) {
  UINT32 NameChars = HeaderOf(Reader->Table).NameChars;
  CONST UINT8 *Pool = Reader->Table + Reader->Names;
  for (UINT32 Index = 0;; Index++) {
    UINT32 At = (UINT32)NameOffset + Index;
    // With NameChars 12 and NameOffset 10, the third unit is at 12, past the pool, and reads as 0.
    // The loop therefore ends at the latest there: a zero either differs from Name or completes
    // the match.
    CHAR16 Entry = At < NameChars ? ReadUnaligned<CHAR16>(Pool + At * sizeof(CHAR16)) : 0;
    // "Set" against "Setup" differs at index 3, where 0 is less than 'u', giving -1.
    if (Name[Index] != Entry) return Name[Index] < Entry ? -1 : 1;
    if (Entry == 0) return 0;
  }
}

// Order of a query against one variable entry; FALSE when the entry is damaged.
BOOLEAN CompareVariable(CONST DEFAULTS_READER *Reader, UINT32 Index, CONST CHAR16 *Name, CONST EFI_GUID *Guid,
                        INTN *Order) {
  DEFAULTS_VARIABLE_ENTRY Entry = EntryAt<DEFAULTS_VARIABLE_ENTRY>(Reader, Reader->Variables, Index);
  CONST UINT8 *EntryGuid = GuidAt(Reader, Entry.GuidIndex);
  if (EntryGuid == nullptr || Entry.NameOffset >= HeaderOf(Reader->Table).NameChars) return FALSE;
  *Order = CompareName(Reader, Name, Entry.NameOffset);
  // The GUID only decides between variables of the same name, so entries must be sorted by name
  // first and then by GUID bytes.
  if (*Order == 0) *Order = CompareMem(Guid, EntryGuid, sizeof(EFI_GUID));
  return TRUE;
}

// Index of the namespace entry for Namespace, or -1.
INT32 FindNamespace(CONST DEFAULTS_READER *Reader, CONST EFI_GUID *Namespace) {
  INT32 Low = 0;
  // Signed, so that an empty list gives High = -1 and the loop doesn't run.
  INT32 High = (INT32)HeaderOf(Reader->Table).NamespaceCount - 1;
  while (Low <= High) {
    INT32 Middle = (Low + High) / 2;
    DEFAULTS_NAMESPACE_ENTRY Entry = EntryAt<DEFAULTS_NAMESPACE_ENTRY>(Reader, Reader->Namespaces, (UINT32)Middle);
    CONST UINT8 *Guid = GuidAt(Reader, Entry.GuidIndex);
    // An entry without a valid GUID can't steer the search either way, so the whole lookup fails.
    if (Guid == nullptr) return -1;
    INTN Order = CompareMem(Namespace, Guid, sizeof(EFI_GUID));
    if (Order == 0) return Middle;
    if (Order < 0) {
      High = Middle - 1;
    } else {
      Low = Middle + 1;
    }
  }
  return -1;
}

// Index of Key within Keys[First .. First + Count - 1], or -1.
INT32 FindKey(CONST DEFAULTS_READER *Reader, UINT32 First, UINT32 Count, UINT32 Key) {
  // Keys need to ascend only within one namespace's range. With First 10, Count 4 and keys 2, 5,
  // 7, 9, a search for 7 tries index 11, then 12, and returns 12: an index into the whole array,
  // not the range.
  INT32 Low = (INT32)First;
  INT32 High = (INT32)(First + Count) - 1;
  while (Low <= High) {
    INT32 Middle = (Low + High) / 2;
    UINT32 EntryKey = EntryAt<DEFAULTS_KEY_ENTRY>(Reader, Reader->Keys, (UINT32)Middle).Key;
    if (EntryKey == Key) return Middle;
    if (Key < EntryKey) {
      High = Middle - 1;
    } else {
      Low = Middle + 1;
    }
  }
  return -1;
}

// Walks Selection; for each variable the table holds, writes its entry
// (when Entries is given) and counts its room. Buffer offsets are 16 bits,
// so a variable whose buffer would start beyond them is left out.
UINTN WalkSelection(DEFAULTS_READER *Reader, CONST DEFAULTS_VARIABLE_NAME *Selection, UINTN Count, UINT8 *Entries,
                    UINT32 *Selected) {
  // Entries has no influence on which variables are taken, so the sizing pass and the filling pass
  // agree on the room.
  UINTN Room = 0;
  UINT32 BufferOffset = 0;
  *Selected = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!DefaultsFindVariable(Reader, Selection[Index].Name, Selection[Index].Guid)) continue;
    // A first variable of 0x10000 bytes is kept, as it starts at 0; the next would start at
    // 0x10000 and is skipped. The index must also fit the mask that EnterDefaultsMode applies.
    if (BufferOffset > 0xFFFF || Reader->FoundVariable > DEFAULTS_SELECTED_INDEX_MASK) continue;
    if (Entries != nullptr) {
      DEFAULTS_SELECTED_VARIABLE Entry = {(UINT16)Reader->FoundVariable, (UINT16)BufferOffset, {0, 0, 0, 0}};
      CopyMem(Entries + *Selected * sizeof(Entry), &Entry, sizeof(Entry));
    }
    UINT32 Size = DefaultsFoundVariableSize(Reader);
    Room += sizeof(DEFAULTS_SELECTED_VARIABLE) + Size;
    // Offsets count buffer bytes alone: sizes 100 and 40 give offsets 0 and 100, while Room also
    // includes the two entries.
    BufferOffset += Size;
    (*Selected)++;
  }
  return Room;
}

}  // namespace

UINT32 DefaultsTableSize(CONST UINT8 *Table) {
  if (Table == nullptr) return 0;
  DEFAULTS_TABLE_HEADER Header = HeaderOf(Table);
  // The size is worked out from the header's counts, so it is only as right as they are.
  return ArrayStarts(Header).Values + Header.ValuePoolSize;
}

VOID DefaultsReaderInit(DEFAULTS_READER *Reader, CONST UINT8 *Table, UINT32 TableSize) {
  // Table stays NULL on the early returns below, and a reader without a table finds nothing.
  SetMem(Reader, sizeof(*Reader), 0);
  Reader->FoundVariable = DEFAULTS_NO_VARIABLE;
  if (Table == nullptr || TableSize < sizeof(DEFAULTS_TABLE_HEADER)) return;
  ARRAY_STARTS Starts = ArrayStarts(HeaderOf(Table));
  // Only the arrays before the pool are checked as a whole; DefaultsGetItem checks each value's
  // place in the pool.
  if (Starts.Values > TableSize) return;
  Reader->Table = Table;
  Reader->TableSize = TableSize;
  Reader->Variables = Starts.Variables;
  Reader->Namespaces = Starts.Namespaces;
  Reader->Keys = Starts.Keys;
  Reader->Guids = Starts.Guids;
  Reader->Names = Starts.Names;
  Reader->Values = Starts.Values;
  Reader->Flags = DEFAULTS_READER_SEARCH_VARIABLES;
}

EFI_STATUS DefaultsGetItem(CONST DEFAULTS_READER *Reader, UINT32 Key, CONST EFI_GUID *Namespace, UINTN *Size,
                           VOID *Data) {
  if (Size == nullptr || Namespace == nullptr) return EFI_INVALID_PARAMETER;
  if (Reader->Table == nullptr) return EFI_NOT_FOUND;
  INT32 Found = FindNamespace(Reader, Namespace);
  if (Found < 0) return EFI_NOT_FOUND;
  DEFAULTS_NAMESPACE_ENTRY Range = EntryAt<DEFAULTS_NAMESPACE_ENTRY>(Reader, Reader->Namespaces, (UINT32)Found);
  // FirstKey 10 with KeyCount 4 needs at least 14 keys in the table; FindKey relies on this check.
  if (Range.KeyCount == 0 || (UINT32)Range.FirstKey + Range.KeyCount > HeaderOf(Reader->Table).KeyCount) {
    return EFI_NOT_FOUND;
  }
  INT32 KeyIndex = FindKey(Reader, Range.FirstKey, Range.KeyCount, Key);
  if (KeyIndex < 0) return EFI_NOT_FOUND;
  DEFAULTS_KEY_ENTRY Entry = EntryAt<DEFAULTS_KEY_ENTRY>(Reader, Reader->Keys, (UINT32)KeyIndex);
  // In a pool of 100 bytes, offset 96 with size 4 just fits, and size 5 is refused.
  if ((UINT32)Entry.ValueOffset + Entry.ValueSize > Reader->TableSize - Reader->Values) return EFI_NOT_FOUND;
  // Unlike the other sources of the data store, a short buffer leaves *Size alone.
  if (*Size < Entry.ValueSize) return EFI_BUFFER_TOO_SMALL;
  // NULL Data with a large enough *Size returns the size without copying.
  if (Data != nullptr) CopyMem(Data, Reader->Table + Reader->Values + Entry.ValueOffset, Entry.ValueSize);
  *Size = Entry.ValueSize;
  return EFI_SUCCESS;
}

BOOLEAN DefaultsNextItem(CONST DEFAULTS_READER *Reader, UINT32 *Cursor, EFI_GUID *Namespace, UINT32 *Key) {
  if (Reader->Table == nullptr) return FALSE;
  DEFAULTS_TABLE_HEADER Header = HeaderOf(Reader->Table);
  // The cursor counts the items walked so far; each call finds its place
  // again from the first namespace, the tables being small.
  UINT32 Skip = *Cursor;
  for (UINT32 Index = 0; Index < Header.NamespaceCount; Index++) {
    DEFAULTS_NAMESPACE_ENTRY Range = EntryAt<DEFAULTS_NAMESPACE_ENTRY>(Reader, Reader->Namespaces, Index);
    CONST UINT8 *Guid = GuidAt(Reader, Range.GuidIndex);
    if (Guid == nullptr || (UINT32)Range.FirstKey + Range.KeyCount > Header.KeyCount) continue;
    if (Skip >= Range.KeyCount) {
      Skip -= Range.KeyCount;
      continue;
    }
    CopyMem(Namespace, Guid, sizeof(EFI_GUID));
    *Key = EntryAt<DEFAULTS_KEY_ENTRY>(Reader, Reader->Keys, Range.FirstKey + Skip).Key;
    (*Cursor)++;
    return TRUE;
  }
  return FALSE;
}

BOOLEAN DefaultsFindVariable(DEFAULTS_READER *Reader, CONST CHAR16 *Name, CONST EFI_GUID *Guid) {
  if ((Reader->Flags & DEFAULTS_READER_SEARCH_VARIABLES) == 0 || Reader->Table == nullptr) return FALSE;
  // Reset before the search, so that a failed one doesn't leave the previous result for
  // DefaultsFoundVariableSize.
  Reader->FoundVariable = DEFAULTS_NO_VARIABLE;
  if (Name == nullptr || Guid == nullptr) return FALSE;
  INT32 Low = 0;
  INT32 High = (INT32)HeaderOf(Reader->Table).VariableCount - 1;
  while (Low <= High) {
    INT32 Middle = (Low + High) / 2;
    INTN Order;
    if (!CompareVariable(Reader, (UINT32)Middle, Name, Guid, &Order)) return FALSE;
    if (Order == 0) {
      Reader->FoundVariable = (UINT32)Middle;
      return TRUE;
    }
    if (Order < 0) {
      High = Middle - 1;
    } else {
      Low = Middle + 1;
    }
  }
  return FALSE;
}

UINT32 DefaultsFoundVariableSize(CONST DEFAULTS_READER *Reader) {
  if (Reader->Table == nullptr || Reader->FoundVariable == DEFAULTS_NO_VARIABLE) return 0;
  return EntryAt<DEFAULTS_VARIABLE_ENTRY>(Reader, Reader->Variables, Reader->FoundVariable).Size;
}

UINTN DefaultsSelectionRoom(DEFAULTS_READER *Reader, CONST DEFAULTS_VARIABLE_NAME *Selection, UINTN Count) {
  UINT32 Selected;
  return WalkSelection(Reader, Selection, Count, nullptr, &Selected);
}

VOID DefaultsSelectVariables(DEFAULTS_READER *Reader, CONST DEFAULTS_VARIABLE_NAME *Selection, UINTN Count,
                             VOID *EntryArea) {
  // EntryArea must have the room DefaultsSelectionRoom gave for the same table and selection.
  WalkSelection(Reader, Selection, Count, (UINT8 *)EntryArea, &Reader->SelectedCount);
  // Set after the walk, which itself needs the search flag. If nothing was selected, the zero
  // flags make later DefaultsFindVariable calls return FALSE; item lookups don't depend on them.
  Reader->Flags =
      Reader->SelectedCount != 0 ? DEFAULTS_READER_SEARCH_VARIABLES | DEFAULTS_READER_VARIABLES_SELECTED : 0;
}
