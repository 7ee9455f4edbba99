#include "tools/peisim/render/data_store_view.h"

#include <sstream>

#include "data_store_items.h"
#include "image/hex_text.h"
#include "platform/platform_data.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using image::hexBytes;
using image::hexText;
using nlohmann::ordered_json;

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

ordered_json dataStoreJson(const DataStoreSummary &summary) {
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

std::string dataStoreText(const DataStoreSummary &summary) {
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
