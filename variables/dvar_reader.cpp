/*
 * Turns the complemented bytes of the flash log into parsed records, one at a time. Opening fixes
 * the base and limit in the cursor; each advance then parses the record at the cursor's offset
 * through a bounded field reader, checks it, and only then sets the length that carries the next
 * advance past it. A lookup rewinds and runs that walk, and the item read copies from the record
 * the lookup leaves under the cursor. The walk state is all in the caller's cursor, so it must be
 * opened first, and a lookup loses its earlier position.
 */
#include "variables/dvar_reader.h"

#include "platform/base_lib.h"

namespace {

// Code 3 has no width; its 0 makes DvarRecordValid reject the record.
constexpr UINT8 kWidthOfCode[4] = {1, 2, 4, 0};

UINT8 FieldWidth(UINT8 Widths, UINT32 Shift) { return kWidthOfCode[(Widths >> Shift) & DVAR_WIDTH_CODE_MASK]; }

// Reads the fields of one record in order, never past the walk limit.
struct FIELD_READER {
  CONST UINT8 *Base;
  UINT32 Position;
  UINT32 Limit;
  BOOLEAN Fits;  // FALSE once a field would reach past the limit

  // Compares with the room left instead of adding to Position, so a huge size from flash cannot
  // wrap around. This needs Position <= Limit from the start. The returned offset means something
  // only while Fits is still TRUE.
  UINT32 Skip(UINT32 Bytes) {
    UINT32 Start = Position;
    if (Fits && Bytes <= Limit - Position) {
      Position += Bytes;
    } else {
      Fits = FALSE;
    }
    return Start;
  }
  UINT32 Inverted(UINT8 Width) {
    UINT32 Start = Skip(Width);
    return Fits ? ReadInverted(Base + Start, Width) : 0;
  }
};

BOOLEAN HasSignature(CONST UINT8 *Copy, UINT32 CopySize) {
  if (Copy == nullptr || CopySize < sizeof(DVAR_STORE_HEADER)) return FALSE;
  CONST UINT8 *Signature = Copy + offsetof(DVAR_STORE_HEADER, Signature);
  return Signature[0] == DVAR_SIGNATURE_0 && Signature[1] == DVAR_SIGNATURE_1 && Signature[2] == DVAR_SIGNATURE_2 &&
         Signature[3] == DVAR_SIGNATURE_3;
}

UINT8 StoreState(CONST UINT8 *Copy) { return Copy[offsetof(DVAR_STORE_HEADER, State)]; }

CONST UINT8 *CopyAt(UINT64 Address) { return (CONST UINT8 *)(UINTN)(UINT32)Address; }

}  // namespace

// Goes from the last byte down, so the first ends up least significant: bytes CB ED give 0x12,
// then 0x1234. Width 0 reads nothing and gives 0.
UINT32 ReadInverted(CONST UINT8 *Address, UINTN Width) {
  UINT32 Value = 0;
  for (UINTN Index = Width; Index > 0; Index--) Value = (Value << 8) | (UINT8)~Address[Index - 1];
  return Value;
}

VOID DvarOpenCopies(CONST UINT8 *CopyA, CONST UINT8 *CopyB, UINT32 CopySize, DVAR_CURSOR *Cursor) {
  SetMem(Cursor, sizeof(*Cursor), 0);
  BOOLEAN UseA = HasSignature(CopyA, CopySize) && StoreState(CopyA) == DVAR_STATE_ACTIVE;
  CONST UINT8 *Copy = UseA ? CopyA : CopyB;
  if (Copy == nullptr) return;
  UINT32 Limit = CopySize;
  if (HasSignature(Copy, CopySize) &&
      (StoreState(Copy) == DVAR_STATE_ACTIVE || StoreState(Copy) == DVAR_STATE_RETIRING)) {
    // A used size beyond the copy would send the walk into whatever follows
    // it in flash; the copy's own end is as far as records can reach.
    UINT32 Used = ReadInverted(Copy + offsetof(DVAR_STORE_HEADER, UsedSize), sizeof(UINT32));
    // A used size smaller than the header is kept; the first advance then finds its offset at or
    // past the limit and ends the walk.
    if (Used < Limit) Limit = Used;
  }
  Cursor->Base = Copy;
  Cursor->Limit = Limit;
  DvarRewind(Cursor);
}

VOID DvarOpenStore(CONST FLASH_AREA_HOB *Area, DVAR_CURSOR *Cursor) {
  if (Area == nullptr) {
    DvarOpenCopies(nullptr, nullptr, 0, Cursor);
    return;
  }
  DvarOpenCopies(CopyAt(Area->DvarStoreA), CopyAt(Area->DvarStoreB), (UINT32)Area->DvarStoreSize, Cursor);
}

VOID DvarRewind(DVAR_CURSOR *Cursor) {
  Cursor->Offset = DVAR_FIRST_RECORD;
  Cursor->Length = 0;
}

BOOLEAN DvarNextRecord(DVAR_CURSOR *Cursor) {
  Cursor->Offset += Cursor->Length;
  // Cleared before parsing, so after a failure a further call stays at this offset instead of
  // skipping ahead.
  Cursor->Length = 0;
  if (Cursor->Base == nullptr || Cursor->Offset >= Cursor->Limit) return FALSE;

  FIELD_READER Reader = {Cursor->Base, Cursor->Offset, Cursor->Limit, TRUE};
  Cursor->Type = (UINT8)Reader.Inverted(1);
  Cursor->Flags = (UINT8)Reader.Inverted(1);
  UINT8 Widths = (UINT8)Reader.Inverted(1);
  Cursor->AttributesWidth = FieldWidth(Widths, DVAR_WIDTH_SHIFT_ATTRIBUTES);
  Cursor->GuidNumberWidth = FieldWidth(Widths, DVAR_WIDTH_SHIFT_GUID_NUMBER);
  Cursor->IdWidth = FieldWidth(Widths, DVAR_WIDTH_SHIFT_ID);
  Cursor->DataSizeWidth = FieldWidth(Widths, DVAR_WIDTH_SHIFT_DATA_SIZE);

  // The order of these reads is the record's layout: each field starts where the one before ended.
  // With one-byte widths, a numeric id, no GUID and 4 data bytes, the length is 3 + 4 + 4 = 11.
  Cursor->Attributes = Reader.Inverted(Cursor->AttributesWidth);
  Cursor->GuidNumber = Reader.Inverted(Cursor->GuidNumberWidth);
  Cursor->GuidOffset = (Cursor->Flags & DVAR_FLAG_GUID) != 0 ? Reader.Skip(DVAR_GUID_SIZE) : DVAR_NO_GUID;
  if ((Cursor->Flags & DVAR_FLAG_NUMERIC_ID) != 0) {
    Cursor->NumericId = Reader.Inverted(Cursor->IdWidth);
    Cursor->NameLength = 0;
  } else {
    Cursor->NameLength = Reader.Inverted(Cursor->IdWidth);
    Cursor->NumericId = 0;
  }
  Cursor->NameOffset = Reader.Skip(Cursor->NameLength);
  Cursor->DataSize = Reader.Inverted(Cursor->DataSizeWidth);
  Cursor->DataOffset = Reader.Skip(Cursor->DataSize);

  if (!Reader.Fits || !DvarRecordValid(Cursor)) return FALSE;
  Cursor->Length = Reader.Position - Cursor->Offset;
  return TRUE;
}

BOOLEAN DvarRecordValid(CONST DVAR_CURSOR *Cursor) {
  if (Cursor->Type != DVAR_RECORD_CURRENT && Cursor->Type != DVAR_RECORD_UPDATING &&
      Cursor->Type != DVAR_RECORD_DELETED) {
    return FALSE;
  }
  if ((Cursor->Flags & DVAR_FLAGS_RESERVED) != 0) return FALSE;
  if (Cursor->AttributesWidth == 0 || Cursor->GuidNumberWidth == 0 || Cursor->IdWidth == 0 ||
      Cursor->DataSizeWidth == 0) {
    return FALSE;
  }
  // Since number 0 is refused here, DvarFindRecord can use 0 for a namespace not yet met.
  if (Cursor->GuidNumber == 0 || Cursor->DataSize == 0) return FALSE;
  if ((Cursor->Flags & DVAR_FLAG_NUMERIC_ID) != 0) return Cursor->NameLength == 0 && Cursor->NumericId != 0;
  return Cursor->NameLength != 0 && Cursor->NumericId == 0;
}

BOOLEAN DvarFindRecord(DVAR_CURSOR *Cursor, CONST EFI_GUID *Namespace, UINT32 NumericId) {
  DvarRewind(Cursor);
  UINT32 Number = 0;    // the namespace's GUID number, once a record defines it
  UINT32 Updating = 0;  // offset of the last matching updating record
  while (DvarNextRecord(Cursor)) {
    // Comes before the match below, so the record that defines the number can itself be the item.
    // Records ahead of it are not matched.
    if (Number == 0 && Cursor->GuidOffset != DVAR_NO_GUID &&
        CompareMem(Cursor->Base + Cursor->GuidOffset, Namespace, DVAR_GUID_SIZE) == 0) {
      Number = Cursor->GuidNumber;
    }
    // Named records are never matched by a key.
    if (Number == 0 || Cursor->GuidNumber != Number || (Cursor->Flags & DVAR_FLAG_NUMERIC_ID) == 0 ||
        Cursor->NumericId != NumericId) {
      continue;
    }
    if (Cursor->Type == DVAR_RECORD_CURRENT) return TRUE;
    if (Cursor->Type == DVAR_RECORD_UPDATING) Updating = Cursor->Offset;
  }
  // 0 can stand for none because records start behind the store header.
  if (Updating == 0) return FALSE;
  Cursor->Offset = Updating;
  // With length 0 the advance parses the remembered record again instead of stepping over it.
  Cursor->Length = 0;
  return DvarNextRecord(Cursor);
}

EFI_STATUS DvarGetItem(DVAR_CURSOR *Cursor, UINT32 Key, CONST EFI_GUID *Namespace, UINTN *Size, VOID *Data) {
  if (Size == nullptr || Namespace == nullptr) return EFI_INVALID_PARAMETER;
  if (!DvarFindRecord(Cursor, Namespace, Key)) return EFI_NOT_FOUND;
  // Kept because *Size is overwritten before the final comparison.
  UINTN Wanted = *Size;
  if (Wanted >= Cursor->DataSize && Data != nullptr) {
    CopyMem(Data, Cursor->Base + Cursor->DataOffset, Cursor->DataSize);
  }
  *Size = Cursor->DataSize;
  return Wanted < Cursor->DataSize ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
