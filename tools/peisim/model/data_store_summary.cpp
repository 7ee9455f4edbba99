#include "tools/peisim/model/data_store_summary.h"

#include <map>
#include <sstream>

#include "board/devices/rtc_cmos.h"
#include "data_store_items.h"
#include "error_log_items.h"
#include "image/hex_text.h"
#include "platform/guid_hob.h"
#include "platform/platform_data.h"
#include "ppi/data_store.h"
#include "tools/peisim/model/guid_names.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"
#include "variables/cmos_items.h"
#include "variables/data_store.h"

namespace peisim {

namespace {

using image::hexBytes;
using image::hexText;
using nlohmann::ordered_json;

constexpr EFI_GUID kPlatform = PLATFORM_DATA_NAMESPACE_GUID;

template <typename T>
const T *hobData(const EFI_PEI_SERVICES **services, EFI_GUID guid) {
  void *cursor = nullptr;
  return static_cast<const T *>(FindFirstGuidHob(services, &guid, &cursor));
}

// Where an item's register lies in the chip's 256 bytes.
std::optional<uint8_t> chipOffset(const DATA_CMOS_BANK *banks, const CMOS_MAP_ENTRY &entry) {
  for (size_t bank = 0; banks != nullptr && banks[bank].ChecksumRanges != 0; bank++) {
    if (bank != entry.Bank) continue;
    uint8_t base = banks[bank].IndexPort == board::RtcCmos::kUpperIndexPort ? board::RtcCmos::kBankSize : 0;
    return static_cast<uint8_t>(base + (entry.Register & 0x7F));
  }
  return std::nullopt;
}

// The keys the platform's CMOS maps place at each offset of the chip.
std::map<uint8_t, std::vector<uint32_t>> mappedKeys(const EFI_PEI_SERVICES **services, const DATA_CMOS_BANK *banks) {
  std::map<uint8_t, std::vector<uint32_t>> keys;
  void *cursor = nullptr;
  const EFI_GUID *ns = nullptr;
  for (const CMOS_MAP_ENTRY *entry = NextCmosMap(services, &cursor, &ns); entry != nullptr;
       entry = NextCmosMap(services, &cursor, &ns)) {
    for (; entry->Key != 0; entry++) {
      if (std::optional<uint8_t> offset = chipOffset(banks, *entry)) keys[*offset].push_back(entry->Key);
    }
  }
  return keys;
}

std::optional<image::Bytes> read(const PEI_DATA_STORE_PPI *store, const EFI_PEI_SERVICES **services, uint32_t key) {
  image::Bytes data(64);
  UINTN size = data.size();
  if (store->GetData(services, key, &kPlatform, &size, data.data()) != EFI_SUCCESS) return std::nullopt;
  data.resize(size);
  return data;
}

std::optional<uint8_t> readByte(const PEI_DATA_STORE_PPI *store, const EFI_PEI_SERVICES **services, uint32_t key) {
  std::optional<image::Bytes> data = read(store, services, key);
  if (!data || data->size() != 1) return std::nullopt;
  return (*data)[0];
}

std::string keyList(const std::vector<uint32_t> &keys) {
  std::string out;
  for (uint32_t key : keys) out += (out.empty() ? "" : ", ") + hexText(key, 4);
  return out;
}

std::string itemFlags(uint16_t flags) {
  std::string out;
  if (flags & ITEM_DELETED) out += "deleted";
  if (flags & ITEM_IN_STORE) out += out.empty() ? "in the DVAR store" : ", in the DVAR store";
  return out;
}

std::string slotText(const ErrorLogSlot &slot) {
  if (!slot.first || *slot.first == 0) return "free";
  return hexText(*slot.first, 2) + " " + (slot.second ? hexText(*slot.second, 2) : std::string("(no second byte)"));
}

std::string dvarText(const DataStoreSummary &summary) {
  if (summary.dvar_copy == 0) return "none";
  std::string copy = summary.dvar_copy == gFlashArea.DvarStoreA   ? "copy A"
                     : summary.dvar_copy == gFlashArea.DvarStoreB ? "copy B"
                                                                  : "a copy";
  return copy + " at " + hexText(summary.dvar_copy, 8) + ", records up to offset " + hexText(summary.dvar_limit);
}

}  // namespace

std::string describe(CmosVerdict verdict) {
  switch (verdict) {
    case CmosVerdict::kNotChecked: return "not checked";
    case CmosVerdict::kTrusted: return "trusted";
    case CmosVerdict::kDefaultsRequested: return "defaults requested by an earlier reload";
    case CmosVerdict::kReloaded: return "reloaded from the built-in defaults";
  }
  return "unknown";
}

DataStoreSummary inspectDataStore(const EFI_PEI_SERVICES **services, const CmosBytes &cmos_before,
                                  const CmosBytes &cmos_after, bool reload_reported) {
  DataStoreSummary summary;
  void *located = nullptr;
  constexpr EFI_GUID kStoreGuid = PEI_DATA_STORE_PPI_GUID;
  if (services == nullptr || (*services)->LocatePpi(services, &kStoreGuid, 0, nullptr, &located) != EFI_SUCCESS) {
    return summary;
  }
  summary.installed = true;
  auto *store = static_cast<const PEI_DATA_STORE_PPI *>(located);

  const DATA_CMOS_BANK *banks = FindCmosBanks(services);
  std::map<uint8_t, std::vector<uint32_t>> keys = mappedKeys(services, banks);
  for (size_t offset = board::RtcCmos::kRegisterD + 1; offset < cmos_before.size(); offset++) {
    if (cmos_before[offset] == cmos_after[offset]) continue;
    auto at = static_cast<uint8_t>(offset);
    summary.cmos_changes.push_back({at, cmos_before[offset], cmos_after[offset], keys[at]});
  }

  const auto *context = hobData<DATA_STORE_CONTEXT>(services, EFI_GUID DATA_STORE_CONTEXT_GUID);
  summary.context = context != nullptr;
  if (context != nullptr && context->Dvar.Base != nullptr) {
    summary.dvar_copy = reinterpret_cast<uintptr_t>(context->Dvar.Base);
    summary.dvar_limit = context->Dvar.Limit;
  }
  summary.defaults_mode = context != nullptr && context->DefaultsMode != 0;
  const CMOS_MAP_ENTRY *check = FindCmosItem(services, CMOS_CHECK_KEY, &kPlatform);
  std::optional<uint8_t> check_offset = check != nullptr ? chipOffset(banks, *check) : std::nullopt;
  if (check_offset) {
    summary.check_before = cmos_before[*check_offset];
    summary.check_after = cmos_after[*check_offset];
  }
  const bool checked = context != nullptr && banks != nullptr &&
                       hobData<FLASH_AREA_HOB>(services, EFI_GUID FLASH_AREA_HOB_GUID) != nullptr;
  if (!checked) {
    summary.verdict = CmosVerdict::kNotChecked;
  } else if (reload_reported || (summary.defaults_mode && summary.check_before != CMOS_ITEM_DEFAULTS_LOADED)) {
    // The report may never have gone out (no status code PPI, no dispatch),
    // so defaults mode without the mark before the boot counts too.
    summary.verdict = CmosVerdict::kReloaded;
  } else {
    summary.verdict = summary.defaults_mode ? CmosVerdict::kDefaultsRequested : CmosVerdict::kTrusted;
  }

  constexpr EFI_GUID kWrittenGuid = WRITTEN_ITEM_HOB_GUID;
  void *cursor = nullptr;
  for (void *data = FindFirstGuidHob(services, &kWrittenGuid, &cursor); data != nullptr;
       data = FindNextGuidHob(services, &kWrittenGuid, &cursor)) {
    auto *item = static_cast<const WRITTEN_ITEM_HOB *>(data);
    if (!(item->ItemFlags & ITEM_CURRENT)) {
      summary.superseded++;
      continue;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(item + 1);
    summary.written.push_back(
        {item->Key, item->Namespace, item->ItemFlags, item->Capacity, image::Bytes(bytes, bytes + item->DataSize)});
  }

  for (uint32_t key : {ERROR_LOG_SLOT1_KEY, ERROR_LOG_SLOT2_KEY, ERROR_LOG_SLOT3_KEY}) {
    summary.slots.push_back({key, readByte(store, services, key), readByte(store, services, key + 1)});
  }
  summary.overflow = read(store, services, ERROR_LOG_OVERFLOW_KEY);
  return summary;
}

ordered_json dataStoreToJson(const DataStoreSummary &summary) {
  ordered_json out;
  out["installed"] = summary.installed;
  if (!summary.installed) return out;
  out["context"] = summary.context;
  out["dvar_store"] = {{"copy", summary.dvar_copy}, {"limit", summary.dvar_limit}};
  ordered_json cmos;
  cmos["verdict"] = describe(summary.verdict);
  if (summary.check_before) cmos["check_before"] = *summary.check_before;
  if (summary.check_after) cmos["check_after"] = *summary.check_after;
  cmos["defaults_mode"] = summary.defaults_mode;
  ordered_json changes = ordered_json::array();
  for (const CmosChange &change : summary.cmos_changes) {
    changes.push_back(
        {{"offset", change.offset}, {"before", change.before}, {"after", change.after}, {"keys", change.keys}});
  }
  cmos["changed"] = changes;
  out["cmos"] = cmos;
  ordered_json written = ordered_json::array();
  for (const WrittenItem &item : summary.written) {
    ordered_json entry{{"key", item.key}, {"namespace", guidJson(item.ns)}};
    entry["deleted"] = (item.flags & ITEM_DELETED) != 0;
    entry["in_store"] = (item.flags & ITEM_IN_STORE) != 0;
    entry["capacity"] = item.capacity;
    entry["data"] = hexBytes(item.data);
    written.push_back(entry);
  }
  out["written_items"] = written;
  out["superseded_items"] = summary.superseded;
  ordered_json slots = ordered_json::array();
  for (const ErrorLogSlot &slot : summary.slots) {
    ordered_json entry{{"key", slot.key}, {"free", !slot.first || *slot.first == 0}};
    entry["first"] = slot.first ? ordered_json(*slot.first) : ordered_json(nullptr);
    entry["second"] = slot.second ? ordered_json(*slot.second) : ordered_json(nullptr);
    slots.push_back(entry);
  }
  out["error_log"] = {
      {"slots", slots},
      {"overflow", summary.overflow ? ordered_json(hexBytes(*summary.overflow)) : ordered_json(nullptr)}};
  return out;
}

std::string dataStoreToText(const DataStoreSummary &summary) {
  if (!summary.installed) return "Data store: not installed\n";
  return "Data store:\n" + dataStoreLines(summary);
}

std::string dataStoreLines(const DataStoreSummary &summary) {
  std::ostringstream out;
  out << "  DVAR store: " << dvarText(summary) << "\n";
  out << "  CMOS: " << describe(summary.verdict);
  if (summary.check_before && summary.check_after) {
    out << " (item 2 " << hexText(*summary.check_before, 2);
    if (*summary.check_after != *summary.check_before) out << " -> " << hexText(*summary.check_after, 2);
    out << ")";
  }
  out << (summary.defaults_mode ? "; defaults mode: the built-in defaults answer before the DVAR store" : "")
      << (summary.context ? "" : "; no context: no DVAR store and no defaults") << "\n";
  out << "  CMOS bytes changed: "
      << (summary.cmos_changes.empty() ? std::string("none") : std::to_string(summary.cmos_changes.size())) << "\n";
  TextTable changes({{"Offset"}, {"Before"}, {"After"}, {"Items there"}});
  for (const CmosChange &change : summary.cmos_changes) {
    changes.addRow(
        {hexText(change.offset, 2), hexText(change.before, 2), hexText(change.after, 2), keyList(change.keys)});
  }
  if (!changes.empty()) out << changes.render(4);
  out << "  Items written: " << summary.written.size();
  if (summary.superseded != 0) out << " (and " << summary.superseded << " older copies of grown items)";
  out << "\n";
  TextTable written({{"Key"}, {"Namespace"}, {"Size", TextTable::Align::kRight}, {"Data"}, {"Flags"}});
  for (const WrittenItem &item : summary.written) {
    bool deleted = (item.flags & ITEM_DELETED) != 0;
    written.addRow({hexText(item.key, 4), guidLabel(item.ns), deleted ? "" : sizeText(item.data.size()),
                    deleted ? "" : hexBytes(item.data), itemFlags(item.flags)});
  }
  if (!written.empty()) out << written.render(4);
  out << "  Error log:";
  for (size_t i = 0; i < summary.slots.size(); i++) {
    out << (i ? "," : "") << " slot " << i + 1 << " " << slotText(summary.slots[i]);
  }
  out << "; overflow " << (summary.overflow ? hexBytes(*summary.overflow) : std::string("empty")) << "\n";
  return out.str();
}

}  // namespace peisim
