// Field access within one NVAR record. Records lie at any byte offset in
// flash, so multi-byte fields are read without alignment.
#pragma once

#include "platform/base_lib.h"
#include "variables/nvram_store.h"

inline CONST UINT8 *RecordBytes(CONST NVAR_HEADER *Record) { return (CONST UINT8 *)Record; }

inline UINT32 RecordNext(CONST NVAR_HEADER *Record) { return EFI_SIZE24(Record->Next); }

inline BOOLEAN HasAttribute(CONST NVAR_HEADER *Record, UINT8 Mask) { return (Record->Attributes & Mask) != 0; }

inline UINTN RecordNameOffset(CONST NVAR_HEADER *Record) {
  return sizeof(NVAR_HEADER) + (HasAttribute(Record, NVAR_ATTR_INLINE_GUID) ? NVAR_GUID_SIZE : NVAR_GUID_INDEX_SIZE);
}

// The 16 GUID bytes of a well-formed named record: inline, or its GUID table entry.
CONST UINT8 *RecordGuidBytes(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info);

// Character Index of a well-formed record's name, widened to CHAR16.
inline CHAR16 RecordNameChar(CONST NVAR_HEADER *Record, UINTN Index) {
  CONST UINT8 *Name = RecordBytes(Record) + RecordNameOffset(Record);
  if (HasAttribute(Record, NVAR_ATTR_ASCII_NAME)) return Name[Index];
  return ReadUnaligned<UINT16>(Name + 2 * Index);
}

// The walk on from a record already known to be well-formed, to the next
// live one, without checking that record again.
CONST NVAR_HEADER *NextLiveAfterWellFormed(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info);

// Whether two named records of one store carry the same name, as lookups
// read it (8-bit characters widened), and the same GUID.
BOOLEAN SameNameAndGuid(CONST NVAR_HEADER *A, CONST NVAR_HEADER *B, CONST NVRAM_STORE_INFO *Info);
