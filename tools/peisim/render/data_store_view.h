// What the data store did in a boot, as the boot summary's lines and as
// JSON, and its items as GetData answers them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/data_store_items.h"
#include "tools/peisim/model/data_store_summary.h"

namespace peisim {

nlohmann::ordered_json dataStoreJson(const DataStoreSummary &summary);

// "Data store:" and the summary's lines, indented.
std::string dataStoreText(const DataStoreSummary &summary);

std::string dataStoreLines(const DataStoreSummary &summary);

// The items as `peisim datastore` lists them: a table for each namespace.
std::string dataStoreItemsText(const std::vector<DataStoreItem> &items);
// `peisim datastore` of `input`: what the store did, then its items.
std::string dataStoreViewText(const std::string &input, const DataStoreSummary &summary,
                              const std::vector<DataStoreItem> &items);
// One item in full: its key, namespace, size and source, and a hex dump.
std::string dataStoreItemText(const DataStoreItem &item);
nlohmann::ordered_json dataStoreItemsJson(const std::vector<DataStoreItem> &items);
nlohmann::ordered_json dataStoreItemJson(const DataStoreItem &item);
// Why an item was not found: its status, and whether this boot deleted it.
std::string itemStatusText(const DataStoreItem &item);

}  // namespace peisim
