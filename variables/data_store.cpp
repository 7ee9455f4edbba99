#include "variables/data_store.h"

#include "platform/base_lib.h"
#include "variables/cmos_items.h"
#include "variables/written_items.h"

namespace {

constexpr EFI_GUID kDataStoreGuid = PEI_DATA_STORE_PPI_GUID;

// Bytes a packed flag takes in the DVAR store, and the most two-bit
// entries they hold.
constexpr UINTN kPackedFlagSize = 4;
constexpr UINT32 kPackedFlagEntries = 16;

// InstallPpi keeps a pointer to the descriptor instead of a copy, so it needs static storage that
// outlives DataStoreInit.
constinit CONST EFI_PEI_PPI_DESCRIPTOR kDataStoreDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kDataStoreGuid,
    (VOID *)&gDataStorePpi,
};

BOOLEAN IsPackedFlag(UINT32 Key) { return (Key & KEY_CLASS_MASK) == KEY_CLASS_PACKED_FLAG; }
BOOLEAN IsWriteOnce(UINT32 Key) { return (Key & KEY_WRITE_ONCE) != 0; }

// A packed flag's history: two-bit entries from the lowest bits up; each
// entry with a clear low bit was written and holds the flag in its high
// bit, and the first entry with its low bit set ends the history. With no
// written entry at all the caller's byte is left as it was.
VOID DecodePackedFlag(UINT32 Packed, UINT8 *Flag) {
  // A zero word is sixteen written entries that all hold 0, so this shortcut gives what the loop
  // would.
  if (Packed == 0) {
    *Flag = 0;
    return;
  }
  // For 0xFFFFFFF2 the entries from the bottom are 10, 00, 11: the flag becomes 1, then 0, and the
  // third entry stops the walk, so the result is 0.
  for (UINT32 Entry = 0; Entry < kPackedFlagEntries; Entry++, Packed >>= 2) {
    if ((Packed & 1) != 0) return;
    *Flag = (UINT8)((Packed >> 1) & 1);
  }
}

[[nodiscard]] EFI_STATUS GetPackedFlag(DATA_STORE_CONTEXT *Context, UINT32 Key, CONST EFI_GUID *Namespace, UINTN *Size,
                                       UINT8 *Data) {
  UINT8 Stored[kPackedFlagSize];
  UINTN StoredSize = sizeof(Stored);
  if (DvarGetItem(&Context->Dvar, Key, Namespace, &StoredSize, Stored) != EFI_SUCCESS ||
      StoredSize != kPackedFlagSize) {
    return EFI_NOT_FOUND;
  }
  if (*Size < 1) {
    *Size = 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  DecodePackedFlag(ReadUnaligned<UINT32>(Stored), Data);
  *Size = 1;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS GetCmosItem(CONST EFI_PEI_SERVICES **PeiServices, CONST CMOS_MAP_ENTRY *Entry, UINTN *Size,
                                     UINT8 *Data) {
  if (*Size < 1) {
    *Size = 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  CONST DATA_CMOS_BANK *Banks = FindCmosBanks(PeiServices);
  if (Banks == nullptr) return EFI_ACCESS_DENIED;
  *Size = 1;
  Data[0] = CmosReadItem(PeiServices, Banks, Entry);
  return EFI_SUCCESS;
}

// A deleted item hides what the other sources hold.
[[nodiscard]] EFI_STATUS GetWrittenItem(WRITTEN_ITEM_HOB *Item, UINTN *Size, UINT8 *Data) {
  if ((Item->ItemFlags & ITEM_DELETED) != 0) return EFI_NOT_FOUND;
  if (*Size < Item->DataSize) {
    *Size = Item->DataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(Data, WrittenItemData(Item), Item->DataSize);
  *Size = Item->DataSize;
  return EFI_SUCCESS;
}

// The DVAR store's answer; EFI_NOT_FOUND without a context.
[[nodiscard]] EFI_STATUS GetStoredItem(DATA_STORE_CONTEXT *Context, UINT32 Key, CONST EFI_GUID *Namespace, UINTN *Size,
                                       UINT8 *Data) {
  if (Context == nullptr) return EFI_NOT_FOUND;
  if (IsPackedFlag(Key)) return GetPackedFlag(Context, Key, Namespace, Size, Data);
  return DvarGetItem(&Context->Dvar, Key, Namespace, Size, Data);
}

[[nodiscard]] EFI_STATUS GetDefault(DATA_STORE_CONTEXT *Context, UINT32 Key, CONST EFI_GUID *Namespace, UINTN *Size,
                                    UINT8 *Data) {
  if (Context == nullptr) return EFI_NOT_FOUND;
  return DefaultsGetItem(&Context->Defaults, Key, Namespace, Size, Data);
}

// Whether the DVAR store holds the item; a probe never copies data.
BOOLEAN InStore(DATA_STORE_CONTEXT *Context, UINT32 Key, CONST EFI_GUID *Namespace) {
  if (Context == nullptr) return FALSE;
  UINTN Probe = 0;
  // Any status but EFI_NOT_FOUND counts as held, since a zero-sized probe can't expect success for
  // an item with data.
  return DvarGetItem(&Context->Dvar, Key, Namespace, &Probe, nullptr) != EFI_NOT_FOUND;
}

// The caller must have made sure that Size fits the item's Capacity. Clearing ITEM_DELETED lets a
// write bring back an item deleted earlier in this boot.
VOID WriteItem(WRITTEN_ITEM_HOB *Item, UINTN Size, CONST VOID *Data) {
  Item->DataSize = (UINT32)Size;
  CopyMem(WrittenItemData(Item), Data, Size);
  Item->ItemFlags &= (UINT16)~ITEM_DELETED;
}

[[nodiscard]] EFI_STATUS UpdateWrittenItem(CONST EFI_PEI_SERVICES **PeiServices, WRITTEN_ITEM_HOB *Item, UINT32 Key,
                                           CONST EFI_GUID *Namespace, UINTN Size, CONST VOID *Data) {
  if (IsWriteOnce(Key)) return EFI_ACCESS_DENIED;
  if (Size == 0) {
    if ((Item->ItemFlags & ITEM_DELETED) != 0) return EFI_NOT_FOUND;
    Item->ItemFlags |= ITEM_DELETED;
    Item->DataSize = 0;
    return EFI_SUCCESS;
  }
  if (Size > Item->Capacity) {
    // The old copy stays current until its successor exists, so a failed
    // grow leaves the item as it was.
    WRITTEN_ITEM_HOB *Grown =
        BuildWrittenItem(PeiServices, Key, Namespace, Size, (UINT16)(ITEM_CURRENT | (Item->ItemFlags & ITEM_IN_STORE)));
    if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
    Item->ItemFlags &= (UINT16)~ITEM_CURRENT;
    Item = Grown;
  }
  WriteItem(Item, Size, Data);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CreateWrittenItem(CONST EFI_PEI_SERVICES **PeiServices, DATA_STORE_CONTEXT *Context,
                                           UINT32 Key, CONST EFI_GUID *Namespace, UINTN Size, CONST VOID *Data) {
  BOOLEAN Stored = InStore(Context, Key, Namespace);
  if (IsWriteOnce(Key) && (Size == 0 || Stored)) return EFI_ACCESS_DENIED;
  if (Size == 0 && !Stored) return EFI_NOT_FOUND;
  WRITTEN_ITEM_HOB *Item =
      BuildWrittenItem(PeiServices, Key, Namespace, Size, (UINT16)(ITEM_CURRENT | (Stored ? ITEM_IN_STORE : 0)));
  if (Item == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Size == 0) {
    Item->ItemFlags |= ITEM_DELETED;
  } else {
    WriteItem(Item, Size, Data);
  }
  return EFI_SUCCESS;
}

}  // namespace

constinit CONST PEI_DATA_STORE_PPI gDataStorePpi = {DataStoreSetData, DataStoreGetData};

EFI_STATUS DataStoreRead(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace, UINTN *Size,
                         VOID *Data, DATA_STORE_SOURCE *Source) {
  *Source = DataStoreSourceNone;
  // Data is required even for a size query.
  if (Namespace == nullptr || Size == nullptr || Data == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 *Bytes = (UINT8 *)Data;
  // Must come before the CMOS lookup: the first call may clear and reload CMOS, and the read
  // should see the result.
  DATA_STORE_CONTEXT *Context = GetDataStoreContext(PeiServices);

  if (CONST CMOS_MAP_ENTRY *Entry = FindCmosItem(PeiServices, Key, Namespace)) {
    *Source = DataStoreSourceCmos;
    return GetCmosItem(PeiServices, Entry, Size, Bytes);
  }
  if (WRITTEN_ITEM_HOB *Item = FindWrittenItem(PeiServices, Key, Namespace)) {
    *Source = DataStoreSourceWritten;
    return GetWrittenItem(Item, Size, Bytes);
  }
  // Reached only when neither CMOS nor a written item has the key, so writes made in this boot
  // still win in defaults mode.
  if (Context != nullptr && Context->DefaultsMode != 0 &&
      GetDefault(Context, Key, Namespace, Size, Bytes) == EFI_SUCCESS) {
    *Source = DataStoreSourceDefaults;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = GetStoredItem(Context, Key, Namespace, Size, Bytes);
  // EFI_BUFFER_TOO_SMALL also ends the search here, so the caller gets the size of the stored
  // item, not that of a default.
  if (Status != EFI_NOT_FOUND) {
    *Source = DataStoreSourceDvar;
    return Status;
  }
  Status = GetDefault(Context, Key, Namespace, Size, Bytes);
  if (Status != EFI_NOT_FOUND) *Source = DataStoreSourceDefaults;
  return Status;
}

extern "C" EFI_STATUS EFIAPI DataStoreGetData(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key,
                                              CONST EFI_GUID *Namespace, UINTN *Size, VOID *Data) {
  DATA_STORE_SOURCE Source;
  return DataStoreRead(PeiServices, Key, Namespace, Size, Data, &Source);
}

extern "C" EFI_STATUS EFIAPI DataStoreSetData(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key,
                                              CONST EFI_GUID *Namespace, UINTN Size, VOID *Data) {
  if ((Data == nullptr && Size != 0) || Namespace == nullptr) return EFI_INVALID_PARAMETER;
  DATA_STORE_CONTEXT *Context = GetDataStoreContext(PeiServices);

  if (CONST CMOS_MAP_ENTRY *Entry = FindCmosItem(PeiServices, Key, Namespace)) {
    // A CMOS item is one byte, and can be neither grown nor deleted.
    if (Size != 1) return EFI_INVALID_PARAMETER;
    CONST DATA_CMOS_BANK *Banks = FindCmosBanks(PeiServices);
    if (Banks == nullptr) return EFI_ACCESS_DENIED;
    // Keeps the sum over the item's register right; a stale one would make CmosChecksumsValid fail
    // at the next check and cause a reload.
    CmosSetItem(PeiServices, Banks, Entry, ((CONST UINT8 *)Data)[0]);
    return EFI_SUCCESS;
  }

  if (WRITTEN_ITEM_HOB *Item = FindWrittenItem(PeiServices, Key, Namespace)) {
    return UpdateWrittenItem(PeiServices, Item, Key, Namespace, Size, Data);
  }
  // Context may be NULL here; the item then counts as not stored, so non-empty writes still work.
  return CreateWrittenItem(PeiServices, Context, Key, Namespace, Size, Data);
}

extern "C" EFI_STATUS EFIAPI DataStoreInit(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  // Called for its side effects: the CMOS decision is made before any client can find the PPI.
  GetDataStoreContext(PeiServices);
  return (*PeiServices)->InstallPpi(PeiServices, &kDataStoreDescriptor);
}
