#include "variables/nvram_name_index.h"

#include "variables/nvar_layout.h"

namespace {

// A slot: the record's offset in its store, the store's number plus one (so
// that no occupied slot is 0) and bits of the record's hash that let most
// probes pass a slot without reading the record.
constexpr UINT32 kOffsetBits = 20;
constexpr UINT32 kStoreBits = 2;
constexpr UINT32 kOffsetMask = (1u << kOffsetBits) - 1;
constexpr UINT32 kStoreMask = (1u << kStoreBits) - 1;
constexpr UINT32 kFingerprintShift = kOffsetBits + kStoreBits;
static_assert(NAME_INDEX_MAX_STORES < (1u << kStoreBits), "store numbers plus one fit their bits");

// Stores are addressed by 20-bit offsets; a larger store is not indexed.
constexpr UINT32 kMaxIndexedStoreSize = kOffsetMask + 1;

UINT32 MixHash(UINT32 Hash, UINT32 Value) {
  Hash ^= Value;
  return Hash * 0x01000193u;
}

UINT32 FinishHash(UINT32 Hash) {
  Hash ^= Hash >> 16;
  Hash *= 0x85EBCA6Bu;
  Hash ^= Hash >> 13;
  Hash *= 0xC2B2AE35u;
  return Hash ^ (Hash >> 16);
}

// The hash of what SameNameAndGuid compares: the name as lookups read it
// (8-bit characters widened) and the GUID, so equal variables hash alike
// whatever their encoding.
UINT32 RecordHash(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info) {
  UINT32 Hash = 0x811C9DC5u;
  for (UINTN Index = 0;; Index++) {
    CHAR16 Char = RecordNameChar(Record, Index);
    if (Char == 0) break;
    Hash = MixHash(Hash, Char);
  }
  CONST UINT8 *Guid = RecordGuidBytes(Record, Info);
  for (UINTN Word = 0; Word < NVAR_GUID_SIZE; Word += sizeof(UINT32)) {
    Hash = MixHash(Hash, ReadUnaligned<UINT32>(Guid + Word));
  }
  return FinishHash(Hash);
}

UINT32 Fingerprint(UINT32 Hash) { return Hash >> kFingerprintShift; }

UINT32 HomeSlot(CONST NVRAM_NAME_INDEX *Index, UINT32 Hash) {
  // The bits below the fingerprint, scaled to the slot count.
  return (UINT32)(((UINT64)(Hash << (32 - kFingerprintShift)) * Index->SlotCount) >> 32);
}

UINT32 NextSlot(CONST NVRAM_NAME_INDEX *Index, UINT32 Slot) { return Slot + 1 == Index->SlotCount ? 0 : Slot + 1; }

BOOLEAN IsIndexed(CONST NVAR_HEADER *Record) { return RecordNameChar(Record, 0) != 0; }

BOOLEAN DescribesList(CONST NVRAM_NAME_INDEX *Index, UINT32 StoreCount, CONST NVRAM_STORE_INFO *Stores) {
  if (Index->StoreCount != StoreCount) return FALSE;
  for (UINT32 Store = 0; Store < StoreCount; Store++) {
    if (Index->StoreBase[Store] != Stores[Store].StoreBase || Index->FirstRecord[Store] != Stores[Store].FirstRecord ||
        Index->RecordLimit[Store] != Stores[Store].RecordLimit) {
      return FALSE;
    }
  }
  return TRUE;
}

// Inserts every indexed record of the list in list order; FALSE when the
// slots run out (one always stays empty, so that every probe ends).
BOOLEAN FillSlots(NVRAM_NAME_INDEX *Index, UINT32 StoreCount, CONST NVRAM_STORE_INFO *Stores) {
  UINT32 Free = Index->SlotCount;
  for (UINT32 Store = 0; Store < StoreCount; Store++) {
    CONST NVRAM_STORE_INFO *Info = &Stores[Store];
    if (Info->StoreSize > kMaxIndexedStoreSize) return FALSE;
    for (CONST NVAR_HEADER *Record = FirstLiveRecord(Info); Record != nullptr;
         Record = NextLiveAfterWellFormed(Record, Info)) {
      if (!IsIndexed(Record)) continue;
      if (Free <= 1) return FALSE;
      Free--;
      UINT32 Hash = RecordHash(Record, Info);
      UINT32 Slot = HomeSlot(Index, Hash);
      while (Index->Slots[Slot] != 0) Slot = NextSlot(Index, Slot);
      UINT32 Offset = (UINT32)(RecordBytes(Record) - Info->StoreBase);
      Index->Slots[Slot] = (Fingerprint(Hash) << kFingerprintShift) | ((Store + 1) << kOffsetBits) | Offset;
    }
  }
  return TRUE;
}

}  // namespace

UINT32 CountIndexedRecords(UINT32 StoreCount, CONST NVRAM_STORE_INFO *Stores) {
  UINT32 Records = 0;
  for (UINT32 Store = 0; Store < StoreCount; Store++) {
    CONST NVRAM_STORE_INFO *Info = &Stores[Store];
    for (CONST NVAR_HEADER *Record = FirstLiveRecord(Info); Record != nullptr;
         Record = NextLiveAfterWellFormed(Record, Info)) {
      if (IsIndexed(Record)) Records++;
    }
  }
  return Records;
}

UINT32 NameIndexSlotsFor(UINT32 Records) { return Records + Records / 2 + 1; }

VOID InitNameIndex(NVRAM_NAME_INDEX *Index, UINT32 *Slots, UINT32 SlotCount) {
  SetMem(Index, sizeof(*Index), 0);
  Index->Slots = Slots;
  Index->SlotCount = Slots != nullptr ? SlotCount : 0;
}

BOOLEAN NameIndexCovers(NVRAM_NAME_INDEX *Index, UINT32 StoreCount, CONST NVRAM_STORE_INFO *Stores) {
  if (Index == nullptr || Index->SlotCount == 0 || StoreCount == 0) return FALSE;
  if (DescribesList(Index, StoreCount, Stores)) return Index->Usable;
  Index->StoreCount = 0;
  Index->Usable = FALSE;
  if (StoreCount > NAME_INDEX_MAX_STORES) return FALSE;
  SetMem(Index->Slots, (UINTN)Index->SlotCount * sizeof(UINT32), 0);
  Index->Usable = FillSlots(Index, StoreCount, Stores);
  // A list that does not fit is remembered too, so that it is not tried on
  // every call.
  Index->StoreCount = StoreCount;
  for (UINT32 Store = 0; Store < StoreCount; Store++) {
    Index->StoreBase[Store] = Stores[Store].StoreBase;
    Index->FirstRecord[Store] = Stores[Store].FirstRecord;
    Index->RecordLimit[Store] = Stores[Store].RecordLimit;
  }
  return Index->Usable;
}

// Every record with the same hash lies in the probe run from the home slot
// to the next empty slot. A record that the walk from its store's first
// record never reaches (a stale place found again by its name) is not in the
// index: then every record of its store with its name counts as earlier, as
// for a walk that never meets the record.
BOOLEAN NameIndexHidesRecord(CONST NVRAM_NAME_INDEX *Index, CONST NVAR_HEADER *Record, UINT32 StoreNumber,
                             CONST NVRAM_STORE_INFO *Stores) {
  CONST NVRAM_STORE_INFO *Info = &Stores[StoreNumber];
  BOOLEAN SkipShadowed = (Info->StoreFlags & STORE_FLAG_SKIP_SHADOWED) != 0;
  UINT32 Hash = RecordHash(Record, Info);
  BOOLEAN FoundItself = FALSE;
  BOOLEAN LaterTwin = FALSE;
  for (UINT32 Slot = HomeSlot(Index, Hash); Index->Slots[Slot] != 0; Slot = NextSlot(Index, Slot)) {
    UINT32 Entry = Index->Slots[Slot];
    if ((Entry >> kFingerprintShift) != Fingerprint(Hash)) continue;
    UINT32 Store = ((Entry >> kOffsetBits) & kStoreMask) - 1;
    CONST NVRAM_STORE_INFO *Other = &Stores[Store];
    CONST NVAR_HEADER *Candidate = (CONST NVAR_HEADER *)(Other->StoreBase + (Entry & kOffsetMask));
    if (Candidate == Record) {
      FoundItself = TRUE;
    } else if (Store == StoreNumber) {
      if (SameNameAndGuid(Candidate, Record, Info)) {
        if (Candidate < Record) return TRUE;
        LaterTwin = TRUE;
      }
    } else if (Store < StoreNumber && SkipShadowed && IsSameVariable(Record, Info, Candidate, Other)) {
      return TRUE;
    }
  }
  return LaterTwin && !FoundItself;
}
