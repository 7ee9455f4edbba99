// Checks on single NVAR records, the walks over a store's log, update chains
// and matching records against a name and GUID.
#include "platform/base_lib.h"
#include "variables/nvar_layout.h"

namespace {

// Where a record's parts lie. Only records that pass IsRecordWellFormed have
// a layout, and every offset in it is inside the record.
struct NVAR_LAYOUT {
  UINTN DataOffset;  // first data byte
  UINTN DataSize;
  UINTN ExtSize;  // extended header, 0 without one
};

constexpr UINT16 kErasedSize = (UINT16)gNvramBuildConfig.FlashErasedValue;
constexpr UINT8 kErasedAttributes = (UINT8)gNvramBuildConfig.FlashErasedValue;
constexpr UINT8 kLiveBit = (UINT8)(gNvramBuildConfig.FlashErasedValue & NVAR_ATTR_LIVE);

// Bytes between a record and the end of the record area; negative when the
// record lies beyond it.
INTN Remaining(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info) {
  return (INTN)((UINTN)Info->RecordLimit - (UINTN)Record);
}

// A Size that could describe a record here: anything else ends a walk.
BOOLEAN IsPlausibleSize(UINT16 Size, INTN Room) {
  return Size != kErasedSize && Size > sizeof(NVAR_HEADER) && (INTN)Size <= Room;
}

// Finds the parts of a record whose Size is already known to fit the store.
// The stored lengths are not trusted: an extended header longer than the
// record, a name without its terminator, or a GUID index whose entry would
// lie in or below the record itself (the table sits above every record)
// make the record malformed, so no reader ever leaves the record or the store.
BOOLEAN ComputeLayout(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info, NVAR_LAYOUT *Layout) {
  CONST UINT8 *Bytes = RecordBytes(Record);
  UINTN Size = Record->Size;
  UINTN ExtSize = 0;
  if (HasAttribute(Record, NVAR_ATTR_EXT_HEADER)) {
    ExtSize = ReadUnaligned<UINT16>(Bytes + Size - 2);
    if (ExtSize < NVAR_EXT_MIN_SIZE || ExtSize > Size - sizeof(NVAR_HEADER)) return FALSE;
  }
  UINTN BodyEnd = Size - ExtSize;
  UINTN DataOffset = sizeof(NVAR_HEADER);
  if (!HasAttribute(Record, NVAR_ATTR_DATA_ONLY)) {
    UINTN NameOffset = RecordNameOffset(Record);
    if (NameOffset > BodyEnd) return FALSE;
    if (!HasAttribute(Record, NVAR_ATTR_INLINE_GUID)) {
      INTN EntryDistance =
          (INTN)((UINTN)Info->GuidTable - (UINTN)Bytes) - (INTN)(NVAR_GUID_SIZE * (UINTN)Bytes[sizeof(NVAR_HEADER)]);
      if (EntryDistance < (INTN)Size) return FALSE;
    }
    BOOLEAN Ascii = HasAttribute(Record, NVAR_ATTR_ASCII_NAME);
    UINTN Unit = Ascii ? 1 : 2;
    UINTN Offset = NameOffset;
    for (;;) {
      if (Offset + Unit > BodyEnd) return FALSE;
      CHAR16 Char = Ascii ? Bytes[Offset] : ReadUnaligned<UINT16>(Bytes + Offset);
      Offset += Unit;
      if (Char == 0) break;
    }
    DataOffset = Offset;
  }
  Layout->DataOffset = DataOffset;
  Layout->DataSize = BodyEnd - DataOffset;
  Layout->ExtSize = ExtSize;
  return TRUE;
}

}  // namespace

CONST UINT8 *RecordGuidBytes(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info) {
  CONST UINT8 *Bytes = RecordBytes(Record);
  if (HasAttribute(Record, NVAR_ATTR_INLINE_GUID)) return Bytes + sizeof(NVAR_HEADER);
  return (CONST UINT8 *)((UINTN)Info->GuidTable - NVAR_GUID_SIZE * (UINTN)Bytes[sizeof(NVAR_HEADER)]);
}

BOOLEAN IsRecordWellFormed(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info) {
  if (Record == nullptr) return FALSE;
  INTN Room = Remaining(Record, Info);
  // Nothing shorter than a header plus one byte can be a record, and reading
  // the header needs its ten bytes inside the area.
  if (Room <= (INTN)sizeof(NVAR_HEADER)) return FALSE;
  if (Record->Signature != NVAR_SIGNATURE) return FALSE;
  if (Record->Attributes == kErasedAttributes) return FALSE;
  if (!IsPlausibleSize(Record->Size, Room)) return FALSE;
  UINT32 Next = RecordNext(Record);
  if (Next != gNvramBuildConfig.EmptyLink && (Next < Record->Size || (INTN)Next > Room)) return FALSE;
  NVAR_LAYOUT Layout;
  if (!ComputeLayout(Record, Info, &Layout)) return FALSE;
  if (Layout.ExtSize != 0 && (Record->Attributes & NVAR_ATTR_LIVE) != 0) {
    UINT8 ExtFlags = RecordBytes(Record)[Record->Size - Layout.ExtSize];
    if ((ExtFlags & NVAR_EXT_CHECKSUM) != 0 && NvarRecordSum(RecordBytes(Record), Record->Size) != 0) return FALSE;
  }
  return TRUE;
}

BOOLEAN IsRecordLive(CONST NVAR_HEADER *Record) {
  return (Record->Attributes & NVAR_ATTR_LIVE) == kLiveBit && !HasAttribute(Record, NVAR_ATTR_DATA_ONLY);
}

namespace {

// The walk after a record whose well-formedness the caller already knows,
// so the walks that go from record to record check each one once.
CONST NVAR_HEADER *StepToWellFormed(CONST NVAR_HEADER *Record, BOOLEAN WellFormed, CONST NVRAM_STORE_INFO *Info) {
  CONST UINT8 *Cursor = RecordBytes(Record);
  if (WellFormed) Cursor += Record->Size;
  for (;;) {
    CONST NVAR_HEADER *Candidate = (CONST NVAR_HEADER *)Cursor;
    INTN Room = Remaining(Candidate, Info);
    if (Room <= 0) return nullptr;
    if (IsRecordWellFormed(Candidate, Info)) return Candidate;
    // Step over a damaged record while its size is believable; erased
    // flash or a broken size ends the log.
    if (Room <= (INTN)sizeof(NVAR_HEADER) || !IsPlausibleSize(Candidate->Size, Room)) return nullptr;
    Cursor += Candidate->Size;
  }
}

}  // namespace

CONST NVAR_HEADER *NextLiveAfterWellFormed(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info) {
  do {
    Record = StepToWellFormed(Record, TRUE, Info);
  } while (Record != nullptr && !IsRecordLive(Record));
  return Record;
}

CONST NVAR_HEADER *NextWellFormedRecord(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info) {
  if (Record == nullptr || Remaining(Record, Info) <= 0) return nullptr;
  return StepToWellFormed(Record, IsRecordWellFormed(Record, Info), Info);
}

CONST NVAR_HEADER *NextLiveRecord(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info) {
  Record = NextWellFormedRecord(Record, Info);
  if (Record != nullptr && !IsRecordLive(Record)) Record = NextLiveAfterWellFormed(Record, Info);
  return Record;
}

CONST NVAR_HEADER *FirstLiveRecord(CONST NVRAM_STORE_INFO *Info) {
  CONST NVAR_HEADER *Record = (CONST NVAR_HEADER *)Info->FirstRecord;
  // A damaged first record is stepped over like any later one while its
  // size is believable: otherwise one torn record would hide every
  // variable of the store behind it.
  if (!IsRecordWellFormed(Record, Info)) Record = StepToWellFormed(Record, FALSE, Info);
  if (Record == nullptr || IsRecordLive(Record)) return Record;
  return NextLiveAfterWellFormed(Record, Info);
}

CONST NVAR_HEADER *FindChainEnd(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info) {
  CONST NVAR_HEADER *LastGood = nullptr;
  // Links only point forward by at least a record's size, so this ends.
  while (IsRecordWellFormed(Record, Info)) {
    UINT32 Next = RecordNext(Record);
    if (Next == gNvramBuildConfig.EmptyLink) return Record;
    LastGood = Record;
    Record = (CONST NVAR_HEADER *)(RecordBytes(Record) + Next);
  }
  return LastGood;
}

// The chain end's data is found from its own layout. For the stores a
// writer produces this is the head's GUID and name length; for a damaged
// chain whose end is a full record with another name it keeps the data
// inside that record.
CONST UINT8 *GetRecordData(CONST NVAR_HEADER *Record, UINTN *DataSize, CONST NVRAM_STORE_INFO *Info) {
  CONST NVAR_HEADER *End = FindChainEnd(Record, Info);
  NVAR_LAYOUT Layout;
  if (End == nullptr || !ComputeLayout(End, Info, &Layout)) return nullptr;
  if (DataSize != nullptr) *DataSize = Layout.DataSize;
  return RecordBytes(End) + Layout.DataOffset;
}

BOOLEAN RecordMatches(CONST NVAR_HEADER *Record, CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINTN *NameBytes,
                      CONST NVRAM_STORE_INFO *Info) {
  if (HasAttribute(Record, NVAR_ATTR_DATA_ONLY)) return FALSE;
  UINTN Index = 0;
  for (;; Index++) {
    CHAR16 Char = RecordNameChar(Record, Index);
    if (Char != Name[Index]) return FALSE;
    if (Char == 0) break;
  }
  if (CompareMem(RecordGuidBytes(Record, Info), Guid, NVAR_GUID_SIZE) != 0) return FALSE;
  if (NameBytes != nullptr) *NameBytes = (Index + 1) * (HasAttribute(Record, NVAR_ATTR_ASCII_NAME) ? 1 : 2);
  return TRUE;
}

namespace {

// Names first: variables of one vendor share their GUID, so names tell
// records apart sooner.
BOOLEAN SameNamesAndGuids(CONST NVAR_HEADER *A, CONST NVRAM_STORE_INFO *InfoA, CONST NVAR_HEADER *B,
                          CONST NVRAM_STORE_INFO *InfoB) {
  for (UINTN Index = 0;; Index++) {
    CHAR16 Char = RecordNameChar(A, Index);
    if (Char != RecordNameChar(B, Index)) return FALSE;
    if (Char == 0) break;
  }
  CONST UINT8 *GuidA = RecordGuidBytes(A, InfoA);
  CONST UINT8 *GuidB = RecordGuidBytes(B, InfoB);
  return ReadUnaligned<UINT64>(GuidA) == ReadUnaligned<UINT64>(GuidB) &&
         ReadUnaligned<UINT64>(GuidA + 8) == ReadUnaligned<UINT64>(GuidB + 8);
}

}  // namespace

BOOLEAN SameNameAndGuid(CONST NVAR_HEADER *A, CONST NVAR_HEADER *B, CONST NVRAM_STORE_INFO *Info) {
  return SameNamesAndGuids(A, Info, B, Info);
}

BOOLEAN IsSameVariable(CONST NVAR_HEADER *A, CONST NVRAM_STORE_INFO *InfoA, CONST NVAR_HEADER *B,
                       CONST NVRAM_STORE_INFO *InfoB) {
  if (HasAttribute(A, NVAR_ATTR_ASCII_NAME) != HasAttribute(B, NVAR_ATTR_ASCII_NAME)) return FALSE;
  if (((InfoA->StoreFlags ^ InfoB->StoreFlags) & STORE_FLAG_NON_VOLATILE) != 0) return FALSE;
  return SameNamesAndGuids(A, InfoA, B, InfoB);
}

CONST NVAR_HEADER *FindVariableRecord(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINTN *NameBytes,
                                      CONST NVRAM_STORE_INFO *Info) {
  for (CONST NVAR_HEADER *Record = FirstLiveRecord(Info); Record != nullptr;
       Record = NextLiveAfterWellFormed(Record, Info)) {
    if (RecordMatches(Record, Name, Guid, NameBytes, Info)) return Record;
  }
  return nullptr;
}

CONST NVAR_HEADER *FindSameVariable(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info,
                                    CONST NVRAM_STORE_INFO *Other) {
  for (CONST NVAR_HEADER *Candidate = FirstLiveRecord(Other); Candidate != nullptr;
       Candidate = NextLiveAfterWellFormed(Candidate, Other)) {
    if (IsSameVariable(Record, Info, Candidate, Other)) return Candidate;
  }
  return nullptr;
}

EFI_STATUS GetRecordAttributes(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info, UINT32 *Attributes) {
  if (Record == nullptr || Info == nullptr || Attributes == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 Result = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  if (HasAttribute(Record, NVAR_ATTR_RUNTIME)) Result |= EFI_VARIABLE_RUNTIME_ACCESS;
  if ((Info->StoreFlags & STORE_FLAG_NON_VOLATILE) != 0) Result |= EFI_VARIABLE_NON_VOLATILE;
  if (HasAttribute(Record, NVAR_ATTR_HW_ERROR_RECORD)) Result |= EFI_VARIABLE_HARDWARE_ERROR_RECORD;
  // The authenticated-write kind lives in the extended flags; a record
  // without an extended header has none to give.
  NVAR_LAYOUT Layout;
  if (HasAttribute(Record, NVAR_ATTR_AUTH_WRITE) && ComputeLayout(Record, Info, &Layout) && Layout.ExtSize != 0) {
    Result |= RecordBytes(Record)[Record->Size - Layout.ExtSize] & NVAR_EXT_AUTH_MASK;
  }
  *Attributes = Result;
  return EFI_SUCCESS;
}
