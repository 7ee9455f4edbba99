/*
 * Lists the items the data store's sources know and reads single items through the store.
 * itemsOfTheSources gathers raw names, and knownItems sorts them, drops duplicates and filters by
 * namespace. readItem then asks the store itself, so the store's own lookup, not the place where a
 * name was found, decides which source is reported.
 */
#include "tools/peisim/model/data_store_items.h"

#include <algorithm>
#include <map>

#include "platform/guid_hob.h"
#include "variables/cmos_items.h"
#include "variables/defaults_reader.h"

namespace peisim {

namespace {

// The (namespace, key) names of every item a source knows, some twice.
std::vector<ItemName> itemsOfTheSources(const EFI_PEI_SERVICES **services, const DATA_STORE_CONTEXT *context) {
  std::vector<ItemName> names;
  void *cursor = nullptr;
  const EFI_GUID *ns = nullptr;
  // NextCmosMap keeps its place in cursor and sets ns for the map it returns; within a map the
  // entries end at key 0.
  for (const CMOS_MAP_ENTRY *entry = NextCmosMap(services, &cursor, &ns); entry != nullptr;
       entry = NextCmosMap(services, &cursor, &ns)) {
    for (; entry->Key != 0; entry++) names.push_back({*ns, entry->Key});
  }
  constexpr EFI_GUID kWrittenGuid = WRITTEN_ITEM_HOB_GUID;
  // The cursor still belongs to the finished map walk, so it is cleared before the HOB search
  // starts.
  cursor = nullptr;
  for (void *data = FindFirstGuidHob(services, &kWrittenGuid, &cursor); data != nullptr;
       data = FindNextGuidHob(services, &kWrittenGuid, &cursor)) {
    auto *item = static_cast<const WRITTEN_ITEM_HOB *>(data);
    names.push_back({item->Namespace, item->Key});
  }
  // The DVAR cursor and the defaults both live in the context; without one, the names found so far
  // are the whole answer.
  if (context == nullptr) return names;

  // The DVAR store's records with numeric ids whose GUID number is defined
  // before them; the walk is the firmware's own.
  DVAR_CURSOR walk = context->Dvar;
  DvarRewind(&walk);
  std::map<uint32_t, EFI_GUID> numbers;
  while (walk.Base != nullptr && DvarNextRecord(&walk)) {
    if (walk.GuidOffset != DVAR_NO_GUID) {
      EFI_GUID guid;
      // Copied bytewise because a GUID inside the store need not be aligned.
      std::memcpy(&guid, walk.Base + walk.GuidOffset, sizeof(guid));
      // emplace keeps the first GUID seen for a number. It runs before the lookup below, so a
      // record that brings its own GUID can be named at once.
      numbers.emplace(walk.GuidNumber, guid);
    }
    auto ns = numbers.find(walk.GuidNumber);
    if ((walk.Flags & DVAR_FLAG_NUMERIC_ID) && ns != numbers.end()) names.push_back({ns->second, walk.NumericId});
  }

  // The built-in defaults' keys, namespace by namespace.
  UINT32 position = 0;
  ItemName name{};
  while (DefaultsNextItem(&context->Defaults, &position, &name.ns, &name.key)) names.push_back(name);
  return names;
}

}  // namespace

std::vector<ItemName> knownItems(const EFI_PEI_SERVICES **services, const std::optional<EFI_GUID> &ns) {
  std::vector<ItemName> names = itemsOfTheSources(services, GetDataStoreContext(services));
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (ns) {
    std::erase_if(names, [&](const ItemName &name) { return std::memcmp(&name.ns, &*ns, sizeof(EFI_GUID)) != 0; });
  }
  return names;
}

DataStoreItem readItem(const EFI_PEI_SERVICES **services, const ItemName &name) {
  // The one-byte buffer gives the first call a real pointer to pass, while size 0 offers no room:
  // an item with data should answer EFI_BUFFER_TOO_SMALL and is read again below.
  DataStoreItem item{name, EFI_SUCCESS, DataStoreSourceNone, image::Bytes(1)};
  UINTN size = 0;
  item.status = DataStoreRead(services, name.key, &name.ns, &size, item.data.data(), &item.source);
  if (item.status == EFI_BUFFER_TOO_SMALL) {
    // Built-in defaults leave the size as it was: ask again with room for any.
    if (size == 0) size = WRITTEN_ITEM_MAX_CAPACITY;
    item.data.resize(size);
    item.status = DataStoreRead(services, name.key, &name.ns, &size, item.data.data(), &item.source);
  }
  // Cuts the buffer to the length the store reported, or to nothing after a failure, so no filler
  // bytes reach the caller.
  item.data.resize(item.status == EFI_SUCCESS ? size : 0);
  return item;
}

std::string sourceName(DATA_STORE_SOURCE source) {
  switch (source) {
    case DataStoreSourceCmos: return "CMOS";
    case DataStoreSourceWritten: return "written in this boot";
    case DataStoreSourceDefaults: return "built-in defaults";
    case DataStoreSourceDvar: return "DVAR store";
    case DataStoreSourceNone: break;
  }
  // DataStoreSourceNone and values outside the enumeration both end here.
  return "none";
}

std::string sourceId(DATA_STORE_SOURCE source) {
  switch (source) {
    case DataStoreSourceCmos: return "cmos";
    case DataStoreSourceWritten: return "written";
    case DataStoreSourceDefaults: return "defaults";
    case DataStoreSourceDvar: return "dvar";
    case DataStoreSourceNone: break;
  }
  return "none";
}

}  // namespace peisim
