// Reading variables and enumerating their names, in one store and across
// the ordered list of stores.
#include "platform/base_lib.h"
#include "variables/nvar_layout.h"
#include "variables/nvram_name_index.h"

EFI_STATUS StoreGetVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data,
                            CONST NVRAM_STORE_INFO *Info) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr || (Data == nullptr && *DataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST NVAR_HEADER *Record = FindVariableRecord(Name, Guid, nullptr, Info);
  if (Record == nullptr) return EFI_NOT_FOUND;
  // Its only failure is a NULL argument, and none of them is NULL here.
  if (Attributes != nullptr) (VOID) GetRecordAttributes(Record, Info, Attributes);
  UINTN Size = 0;
  CONST UINT8 *Source = GetRecordData(Record, &Size, Info);
  UINTN Room = *DataSize;
  *DataSize = Size;
  if (Room < Size) return EFI_BUFFER_TOO_SMALL;
  CopyMem(Data, Source, Size);
  return EFI_SUCCESS;
}

EFI_STATUS StoresGetVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data,
                             UINT32 StoreCount, CONST NVRAM_STORE_INFO *Stores) {
  for (UINT32 Index = 0; Index < StoreCount; Index++) {
    EFI_STATUS Status = StoreGetVariable(Name, Guid, Attributes, DataSize, Data, &Stores[Index]);
    if (Status != EFI_NOT_FOUND) return Status;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS CopyRecordName(CONST NVAR_HEADER *Record, CHAR16 *Buffer, UINTN *NameSize, EFI_GUID *Guid,
                          NVRAM_STORE_INFO *Info) {
  if (Record == nullptr || Buffer == nullptr || NameSize == nullptr || Guid == nullptr || Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Characters = 0;
  while (RecordNameChar(Record, Characters) != 0) Characters++;
  // 8-bit names are handed out widened, so they need two bytes a character.
  UINTN Needed = 2 * (Characters + 1);
  UINTN Room = *NameSize;
  *NameSize = Needed;
  if (Room < Needed) return EFI_BUFFER_TOO_SMALL;
  for (UINTN Index = 0; Index <= Characters; Index++) Buffer[Index] = RecordNameChar(Record, Index);
  CopyMem(Guid, RecordGuidBytes(Record, Info), sizeof(EFI_GUID));
  Info->LastReturned = Record;
  return EFI_SUCCESS;
}

EFI_STATUS StoreNextRecord(CONST CHAR16 *Name, CONST EFI_GUID *Guid, NVRAM_STORE_INFO *Info,
                           CONST NVAR_HEADER **Record) {
  if (Name == nullptr || Guid == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  CONST NVAR_HEADER *Found;
  if (Name[0] == 0) {
    Found = FirstLiveRecord(Info);
  } else {
    // The caller usually passes back the name returned last: no search then.
    CONST NVAR_HEADER *Start = Info->LastReturned;
    if (Start == nullptr || !IsRecordWellFormed(Start, Info) || !RecordMatches(Start, Name, Guid, nullptr, Info)) {
      Start = FindVariableRecord(Name, Guid, nullptr, Info);
      if (Start == nullptr) return EFI_INVALID_PARAMETER;
    }
    // Both ways to the start record leave it known to be well-formed.
    Found = NextLiveAfterWellFormed(Start, Info);
  }
  if (Found == nullptr) {
    Info->LastReturned = nullptr;
    return EFI_NOT_FOUND;
  }
  *Record = Found;
  return EFI_SUCCESS;
}

namespace {

// Enumeration hands out only names that a lookup answers with the record
// handed out, so that the name, passed back, finds the same place again.
// A record is hidden when its name is empty (passed back, that means "start
// again"), when an earlier record of its store has its name and GUID
// (lookups find that one), and, in a store that skips shadowed variables,
// when an earlier store of the list holds the same variable. With a name
// index over the list this takes one probe; without, walks of the stores.
BOOLEAN IsHiddenFromEnumeration(CONST NVAR_HEADER *Record, UINT32 Index, CONST NVRAM_STORE_INFO *Stores,
                                CONST NVRAM_NAME_INDEX *NameIndex) {
  CONST NVRAM_STORE_INFO *Info = &Stores[Index];
  if (RecordNameChar(Record, 0) == 0) return TRUE;
  if (NameIndex != nullptr) return NameIndexHidesRecord(NameIndex, Record, Index, Stores);
  for (CONST NVAR_HEADER *Earlier = FirstLiveRecord(Info); Earlier != nullptr && Earlier != Record;
       Earlier = NextLiveRecord(Earlier, Info)) {
    if (SameNameAndGuid(Earlier, Record, Info)) return TRUE;
  }
  if ((Info->StoreFlags & STORE_FLAG_SKIP_SHADOWED) == 0) return FALSE;
  for (UINT32 Other = 0; Other < Index; Other++) {
    if (FindSameVariable(Record, Info, &Stores[Other]) != nullptr) return TRUE;
  }
  return FALSE;
}

}  // namespace

// Two departures keep a caller that grows its buffer and asks again from
// seeing names twice. Moving on to the next store does not clear the
// caller's name (the empty name is kept locally until the very end), and the
// cursor moves to a store only when a name from it was handed out. Otherwise
// a buffer-too-small answer for a store's first name would leave an empty
// name behind, and the retry would restart the enumeration. With every name
// handed out found again by its own lookup, each step moves forward, and the
// enumeration ends.
EFI_STATUS StoresGetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid, UINT32 StoreCount,
                                     NVRAM_STORE_INFO *Stores, UINT32 *Cursor) {
  static constexpr CHAR16 kEmptyName[1] = {0};
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr || Cursor == nullptr) return EFI_INVALID_PARAMETER;
  if (Name[0] == 0) *Cursor = 0;
  CONST CHAR16 *Query = Name;
  BOOLEAN ReachedEnd = FALSE;
  EFI_STATUS Result = EFI_NOT_FOUND;
  UINT32 Index = *Cursor;
  NVRAM_NAME_INDEX *NameIndex = StoreCount != 0 ? Stores[0].ListIndex : nullptr;
  if (!NameIndexCovers(NameIndex, StoreCount, Stores)) NameIndex = nullptr;
  while (Index < StoreCount) {
    CONST NVAR_HEADER *Record = nullptr;
    Result = StoreNextRecord(Query, Guid, &Stores[Index], &Record);
    if (Result == EFI_SUCCESS) {
      while (Record != nullptr && IsHiddenFromEnumeration(Record, Index, Stores, NameIndex)) {
        Record = NextLiveAfterWellFormed(Record, &Stores[Index]);
      }
      if (Record == nullptr) {
        Stores[Index].LastReturned = nullptr;
        Result = EFI_NOT_FOUND;
      }
    }
    if (Result == EFI_SUCCESS) {
      Result = CopyRecordName(Record, Name, NameSize, Guid, &Stores[Index]);
      if (Result == EFI_SUCCESS) *Cursor = Index;
      return Result;
    }
    if (Result == EFI_NOT_FOUND) {
      // The next store is read from its first record.
      Query = kEmptyName;
      ReachedEnd = TRUE;
      Index++;
    } else if (Index != 0 && Index == *Cursor) {
      // The name is not where the cursor says: look for it from the start.
      *Cursor = 0;
      Index = 0;
    } else {
      Index++;
    }
  }
  *Cursor = 0;
  if (ReachedEnd && Result == EFI_NOT_FOUND) Name[0] = 0;
  return Result;
}
