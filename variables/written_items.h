// Items written during this boot, one WRITTEN_ITEM_HOB per version of an
// item; the one with ITEM_CURRENT is the item's live copy.
#pragma once

#include "data_store_items.h"
#include "pei_services.h"

// The current written item (Key, Namespace), first in HOB-list order, or NULL.
WRITTEN_ITEM_HOB *FindWrittenItem(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace);

// A new HOB for the item with Capacity zeroed data bytes, empty, flagged
// ItemFlags; NULL when the HOB list has no room or the HOB length cannot
// hold Capacity.
WRITTEN_ITEM_HOB *BuildWrittenItem(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace,
                                   UINTN Capacity, UINT16 ItemFlags);

inline UINT8 *WrittenItemData(WRITTEN_ITEM_HOB *Item) { return (UINT8 *)(Item + 1); }
