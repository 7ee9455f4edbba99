// A hash index over the named live records of an ordered list of stores,
// so that enumeration can tell in constant time whether a record is hidden
// behind an earlier record of the same name, instead of walking the stores
// again for every record it hands out. The index only narrows the search:
// every answer is confirmed on the records themselves, so a hash collision
// costs a comparison, never a wrong result.
//
// The caller owns the slot memory (one UINT32 a slot, about one and a half
// slots a record). The index is built over the list the first time it is
// asked about it and again whenever it is asked about another list; a list
// with more records than slots, more stores than it remembers or a store too
// large for its record offsets is not indexed, and the caller walks instead.
#pragma once

#include "variables/nvram_store.h"

inline constexpr UINT32 NAME_INDEX_MAX_STORES = 3;

struct NVRAM_NAME_INDEX {
  UINT32 *Slots;  // 0: empty; else fingerprint, store number + 1, record offset
  UINT32 SlotCount;
  // The list the slots describe, as far as it decides what they hold.
  UINT32 StoreCount;  // 0: nothing built yet
  CONST UINT8 *StoreBase[NAME_INDEX_MAX_STORES];
  CONST UINT8 *FirstRecord[NAME_INDEX_MAX_STORES];
  CONST UINT8 *RecordLimit[NAME_INDEX_MAX_STORES];
  BOOLEAN Usable;  // the build found room for every record
};

// Live records of the list that an index holds: those with a name.
UINT32 CountIndexedRecords(UINT32 StoreCount, CONST NVRAM_STORE_INFO *Stores);

// Slots, and bytes of slot memory, that give Records records room enough
// for short probes.
UINT32 NameIndexSlotsFor(UINT32 Records);
inline UINTN NameIndexBytesFor(UINT32 Records) { return (UINTN)NameIndexSlotsFor(Records) * sizeof(UINT32); }

// An index over SlotCount slots at Slots, built on first use.
VOID InitNameIndex(NVRAM_NAME_INDEX *Index, UINT32 *Slots, UINT32 SlotCount);

// TRUE when Index describes the list, building it first when it describes
// another one or none; FALSE when the list cannot be indexed.
BOOLEAN NameIndexCovers(NVRAM_NAME_INDEX *Index, UINT32 StoreCount, CONST NVRAM_STORE_INFO *Stores);

// The hiding rules of enumeration for a record of store StoreNumber, from
// an index that covers the list: an earlier record of its store with its
// name and GUID, or, in a store that skips shadowed variables, the same
// variable in an earlier store.
BOOLEAN NameIndexHidesRecord(CONST NVRAM_NAME_INDEX *Index, CONST NVAR_HEADER *Record, UINT32 StoreNumber,
                             CONST NVRAM_STORE_INFO *Stores);
