// The data store's items as GetData answers them: the (namespace, key) of
// every item a source knows (the CMOS maps, the items written in this boot,
// the DVAR store's numbered records and the built-in defaults), each read
// through the store with the source that answered.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "pei_services.h"
#include "variables/data_store.h"

namespace peisim {

struct ItemName {
  EFI_GUID ns;
  uint32_t key;
  bool operator<(const ItemName &other) const {
    int order = std::memcmp(&ns, &other.ns, sizeof(EFI_GUID));
    return order != 0 ? order < 0 : key < other.key;
  }
  bool operator==(const ItemName &other) const { return !(*this < other) && !(other < *this); }
};

struct DataStoreItem {
  ItemName name;
  EFI_STATUS status;
  DATA_STORE_SOURCE source;
  image::Bytes data;  // empty unless status is EFI_SUCCESS
};

// Every item the sources know, in (namespace, key) order, each once; only
// those of `ns` when given.
std::vector<ItemName> knownItems(const EFI_PEI_SERVICES **services, const std::optional<EFI_GUID> &ns = {});

DataStoreItem readItem(const EFI_PEI_SERVICES **services, const ItemName &name);

// "written in this boot" and the like; "written" and the like for JSON.
std::string sourceName(DATA_STORE_SOURCE source);
std::string sourceId(DATA_STORE_SOURCE source);

}  // namespace peisim
