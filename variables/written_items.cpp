/*
 * Keeps items as GUID HOBs, each a header followed by its data bytes. A lookup walks the HOBs in
 * list order and skips malformed or non-current ones; building adds a zeroed HOB whose data the
 * caller fills in.
 */
#include "variables/written_items.h"

#include "platform/base_lib.h"
#include "platform/guid_hob.h"

namespace {

constexpr EFI_GUID kWrittenItemGuid = WRITTEN_ITEM_HOB_GUID;

// A HOB too short for the header and capacity it claims is not an item.
BOOLEAN HobHoldsItem(CONST VOID *Hob, CONST WRITTEN_ITEM_HOB *Item) {
  // The length is tested before any field behind the GUID header is read.
  return GuidHobHolds(Hob, sizeof(WRITTEN_ITEM_HOB)) && GuidHobHolds(Hob, sizeof(WRITTEN_ITEM_HOB) + Item->Capacity) &&
         Item->DataSize <= Item->Capacity;
}

}  // namespace

WRITTEN_ITEM_HOB *FindWrittenItem(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace) {
  VOID *Cursor = nullptr;
  for (VOID *Data = FindFirstGuidHob(PeiServices, &kWrittenItemGuid, &Cursor); Data != nullptr;
       Data = FindNextGuidHob(PeiServices, &kWrittenItemGuid, &Cursor)) {
    auto *Item = (WRITTEN_ITEM_HOB *)Data;
    // Cursor is the HOB itself and Item its payload. The size check comes first so that flags, key
    // and namespace are not read from a HOB too short to have them.
    if (HobHoldsItem(Cursor, Item) && (Item->ItemFlags & ITEM_CURRENT) != 0 && Item->Key == Key &&
        CompareGuid(&Item->Namespace, Namespace)) {
      return Item;
    }
  }
  return nullptr;
}

WRITTEN_ITEM_HOB *BuildWrittenItem(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace,
                                   UINTN Capacity, UINT16 ItemFlags) {
  if (Capacity > WRITTEN_ITEM_MAX_CAPACITY) return nullptr;
  auto *Item = (WRITTEN_ITEM_HOB *)BuildGuidHob(PeiServices, &kWrittenItemGuid, sizeof(WRITTEN_ITEM_HOB) + Capacity);
  if (Item == nullptr) return nullptr;
  // Also sets DataSize to 0, so the new item counts as empty and passes the DataSize <= Capacity
  // test.
  SetMem(Item, sizeof(WRITTEN_ITEM_HOB) + Capacity, 0);
  // Without ITEM_CURRENT the new item stays invisible to FindWrittenItem.
  Item->ItemFlags = ItemFlags;
  Item->Capacity = (UINT32)Capacity;
  CopyMem(&Item->Namespace, Namespace, sizeof(EFI_GUID));
  Item->Key = Key;
  return Item;
}
