/*
 * Renders a boot's data store summary and its items as text and as JSON. Changed bytes, written
 * items and found items first become Records whose cells can carry a JSON value, a text or both,
 * so one builder feeds the table and the JSON and the two cannot list different rows. The names
 * given to the cells are the names the table columns ask for, so a cell and its column must be
 * renamed together. The summary's text all passes through dataStoreLines, which both dataStoreText
 * and dataStoreViewText put under a heading of their own. Nothing here keeps state between calls.
 */
#include "tools/peisim/render/data_store_view.h"

#include <sstream>

#include "image/guid.h"
#include "image/hex_text.h"
#include "platform/platform_data.h"
#include "tools/peisim/model/data_store_items.h"
#include "tools/peisim/model/field_values.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using image::hexBytes;
using image::hexText;
using nlohmann::ordered_json;

// The separator goes in front of each key but the first, told by the output still being empty, so
// one key gets no comma and an empty list gives an empty string.
std::string keyList(const std::vector<uint32_t> &keys) {
  std::string out;
  for (uint32_t key : keys) out += (out.empty() ? "" : ", ") + hexText(key, 4);
  return out;
}

// The second test looks at what the first one wrote: with both flags set the result is "deleted,
// in the DVAR store", with the second alone there is no leading comma, and with neither it is
// empty.
std::string itemFlags(uint16_t flags) {
  std::string out;
  if (flags & ITEM_DELETED) out += "deleted";
  if (flags & ITEM_IN_STORE) out += out.empty() ? "in the DVAR store" : ", in the DVAR store";
  return out;
}

// A slot is free when its first byte is absent or zero. dataStoreJson makes the same test for its
// "free" member, so the two must change together. A used slot can still lack its second byte,
// which is then said in words.
std::string slotText(const ErrorLogSlot &slot) {
  if (!slot.first || *slot.first == 0) return "free";
  return hexText(*slot.first, 2) + " " + (slot.second ? hexText(*slot.second, 2) : std::string("(no second byte)"));
}

// What the walk reads, which for a copy without an active header is not
// what the header says: an erased copy B is read to its end and holds
// nothing.
std::string dvarText(const DataStoreSummary &summary) {
  const DvarCopyState &dvar = summary.dvar;
  // Address 0 stands for no copy at all. dataStoreJson leaves out the header and record members on
  // the same condition.
  if (dvar.address == 0) return "none";
  std::string copy = dvar.address == gFlashArea.DvarStoreA   ? "copy A"
                     : dvar.address == gFlashArea.DvarStoreB ? "copy B"
                                                             : "a copy";
  copy += " at " + hexText(dvar.address, 8);
  // The record count is optional, and an empty one means that the copy could not be read. This
  // return has to come before the lines below, which dereference the count without a test.
  if (!dvar.records) return copy + ", not in readable memory";
  // Erased is tested first and so wins over whatever the header field says. An inactive header
  // shows its raw state byte; the header kinds not named here fall through to describe.
  std::string header = dvar.erased                        ? "erased"
                       : dvar.header == DvarHeader::kNone ? "no store header"
                       : dvar.header == DvarHeader::kInactive
                           ? "header state " + hexText(dvar.state, 2) + ", not active"
                           : describe(dvar.header);
  copy += " (" + header + ")";
  // A copy without records ends here, so the remark about the used size below is only made when at
  // least one record was read.
  if (*dvar.records == 0) return copy + ", no records";
  copy += ", " + std::to_string(*dvar.records) + (*dvar.records == 1 ? " record" : " records") + " up to offset " +
          hexText(dvar.records_end);
  // The limit is called the header's used size only for an active or a retiring header. For the
  // others the remark is left out, even if the walk ended before the limit.
  const bool used_size = dvar.header == DvarHeader::kActive || dvar.header == DvarHeader::kRetiring;
  // With a limit of 0x200 and records ending at 0x180 the remark is added; with both at 0x200 the
  // walk covered the whole used size and nothing is said.
  if (used_size && dvar.records_end < dvar.limit) {
    copy += "; the header's used size is " + hexText(dvar.limit) + ": the walk stops at a record it cannot read";
  }
  return copy;
}

// Each byte's number in JSON, two hex digits in the text.
Field byteField(std::string name, uint8_t value) { return {std::move(name), value, {hexText(value, 2)}}; }

// One record for each changed byte, used by the text table and by the JSON's "changed" array. The
// keys stay an array in JSON and become one comma-separated cell in the text.
std::vector<Record> cmosChangeRecords(const DataStoreSummary &summary) {
  std::vector<Record> records;
  for (const CmosChange &change : summary.cmos_changes) {
    Record &record = records.emplace_back();
    record.add(byteField("offset", change.offset)).add(byteField("before", change.before));
    record.add(byteField("after", change.after)).add("keys", change.keys, keyList(change.keys));
  }
  return records;
}

std::vector<Record> writtenItemRecords(const DataStoreSummary &summary) {
  std::vector<Record> records;
  for (const WrittenItem &item : summary.written) {
    bool deleted = (item.flags & ITEM_DELETED) != 0;
    // The reference points into the vector, so it holds only until the next emplace_back; each
    // turn of the loop takes a new one.
    Record &record = records.emplace_back();
    record.add("key", item.key, hexText(item.key, 4)).add("namespace", guidJson(item.ns), guidLabel(item.ns));
    // These three are for JSON only. The text shows the two flags as words in its "flags" cell and
    // has no column for the capacity.
    record.json("deleted", deleted).json("in_store", (item.flags & ITEM_IN_STORE) != 0).json("capacity", item.capacity);
    // A deleted item leaves its size and data cells blank in the table, while the JSON still gets
    // whatever bytes the item holds.
    record.text("size", deleted ? "" : sizeText(item.data.size()));
    record.add("data", hexBytes(item.data), deleted ? "" : hexBytes(item.data)).text("flags", itemFlags(item.flags));
  }
  return records;
}

constexpr size_t kListedBytes = 16;  // of a value in a list of items; one item shows all

// A found item shows its value; one that is not, why.
Record itemRecord(const DataStoreItem &item) {
  bool found = item.status == EFI_SUCCESS;
  Record record;
  // The namespace is for JSON only, because dataStoreItemsText already prints it above each table.
  record.add("key", item.name.key, hexText(item.name.key, 4)).json("namespace", guidJson(item.name.ns));
  record.json("status", statusText(item.status)).add("source", sourceId(item.source), sourceName(item.source));
  record.add("size", item.data.size(), found ? sizeText(item.data.size()) : "");
  // The JSON gets the whole value in either case. Only the text is cut to kListedBytes, or
  // replaced by the reason when the item was not found.
  record.add("value", hexBytes(item.data), found ? hexBytes(item.data, kListedBytes) : itemStatusText(item));
  return record;
}

}  // namespace

// Meant for items whose status is not success: it does not look at the status itself, and takes
// the written source as the sign that this boot deleted the item. A found item from that source
// would get the same remark.
std::string itemStatusText(const DataStoreItem &item) {
  return statusText(item.status) + (item.source == DataStoreSourceWritten ? " (deleted in this boot)" : "");
}

ordered_json dataStoreItemJson(const DataStoreItem &item) { return recordJson(itemRecord(item)); }

ordered_json dataStoreItemsJson(const std::vector<DataStoreItem> &items) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  ordered_json out = ordered_json::array();
  for (const DataStoreItem &item : items) out.push_back(dataStoreItemJson(item));
  return out;
}

// Only neighbours are grouped, so the items must arrive with each namespace's items together.
// Namespaces in the order A, A, B give a table of two and a table of one; A, B, A would give three
// tables, with A headed twice.
std::string dataStoreItemsText(const std::vector<DataStoreItem> &items) {
  std::string out;
  for (size_t first = 0; first < items.size();) {
    const EFI_GUID &ns = items[first].name.ns;
    RecordTable table(
        {{"key", "Key"}, {"source", "Source"}, {"size", "Size", TextTable::Align::kRight}, {"value", "Value"}});
    size_t end = first;
    // The first item always matches its own namespace, so end moves at least one past first and
    // the outer loop makes progress. For A, A, B the first round stops at end 2 and the second at
    // end 3.
    for (; end < items.size() && image::sameGuid(items[end].name.ns, ns); end++) table.add(itemRecord(items[end]));
    out += "\n" + guidLabel(ns) + ": " + countText(end - first, "item", "items") + "\n" + table.render(2);
    first = end;
  }
  return out;
}

std::string dataStoreViewText(const std::string &input, const DataStoreSummary &summary,
                              const std::vector<DataStoreItem> &items) {
  return "Data store of " + input + ":\n" + dataStoreLines(summary) + "\n" + countText(items.size(), "item", "items") +
         " as GetData answers them:\n" + dataStoreItemsText(items);
}

// Prints no status, so it suits an item that was found. Unlike the list, the dump is given all of
// the item's bytes.
std::string dataStoreItemText(const DataStoreItem &item) {
  return hexText(item.name.key, 4) + "  " + guidLabel(item.name.ns) + "  " + sizeText(item.data.size()) +
         " bytes from the " + sourceName(item.source) + "\n" + image::hexDump(item.data);
}

ordered_json dataStoreJson(const DataStoreSummary &summary) {
  ordered_json out;
  out["installed"] = summary.installed;
  // Without an installed store the object has this one member, so a reader must test "installed"
  // before using any other.
  if (!summary.installed) return out;
  out["context"] = summary.context;
  const DvarCopyState &dvar = summary.dvar;
  out["dvar_store"] = {{"copy", dvar.address}, {"limit", dvar.limit}};
  if (dvar.address != 0) {
    out["dvar_store"]["header"] = describe(dvar.header);
    out["dvar_store"]["erased"] = dvar.erased;
    // Null says that the copy could not be read, which differs from 0 for a readable copy without
    // records.
    out["dvar_store"]["records"] = dvar.records ? ordered_json(*dvar.records) : ordered_json(nullptr);
    out["dvar_store"]["records_end"] = dvar.records_end;
  }
  ordered_json cmos;
  cmos["verdict"] = describe(summary.verdict);
  // The two check values are left out when absent, unlike the error log's bytes below, which stay
  // as null.
  if (summary.check_before) cmos["check_before"] = *summary.check_before;
  if (summary.check_after) cmos["check_after"] = *summary.check_after;
  cmos["defaults_mode"] = summary.defaults_mode;
  cmos["changed"] = recordsJson(cmosChangeRecords(summary));
  out["cmos"] = cmos;
  out["written_items"] = recordsJson(writtenItemRecords(summary));
  out["superseded_items"] = summary.superseded;
  ordered_json slots = ordered_json::array();
  for (const ErrorLogSlot &slot : summary.slots) {
    ordered_json entry{{"key", slot.key}, {"free", !slot.first || *slot.first == 0}};
    entry["first"] = slot.first ? ordered_json(*slot.first) : ordered_json(nullptr);
    entry["second"] = slot.second ? ordered_json(*slot.second) : ordered_json(nullptr);
    slots.push_back(entry);
  }
  // Both inner pairs start with a string, so the JSON library builds an object from the braces and
  // not an array of arrays.
  out["error_log"] = {
      {"slots", slots},
      {"overflow", summary.overflow ? ordered_json(hexBytes(*summary.overflow)) : ordered_json(nullptr)}};
  return out;
}

std::string dataStoreText(const DataStoreSummary &summary) {
  if (!summary.installed) return "Data store: not installed\n";
  return "Data store:\n" + dataStoreLines(summary);
}

// Does not look at "installed"; dataStoreText makes that test before it calls this. The result
// starts with an indented line and ends with a newline, so callers add only their heading.
std::string dataStoreLines(const DataStoreSummary &summary) {
  std::ostringstream out;
  out << "  DVAR store: " << dvarText(summary) << "\n";
  out << "  CMOS: " << describe(summary.verdict);
  // The check value is shown only when both readings exist, and the arrow only when they differ: 5
  // before and 5 after prints one value, 5 before and 6 after prints both.
  if (summary.check_before && summary.check_after) {
    out << " (item 2 " << hexText(*summary.check_before, 2);
    if (*summary.check_after != *summary.check_before) out << " -> " << hexText(*summary.check_after, 2);
    out << ")";
  }
  out << (summary.defaults_mode ? "; defaults mode: the built-in defaults answer before the DVAR store" : "")
      << (summary.context ? "" : "; no context: no DVAR store and no defaults") << "\n";
  out << "  CMOS bytes changed: "
      << (summary.cmos_changes.empty() ? std::string("none") : std::to_string(summary.cmos_changes.size())) << "\n";
  if (!summary.cmos_changes.empty()) {
    out << recordsText({{"offset", "Offset"}, {"before", "Before"}, {"after", "After"}, {"keys", "Items there"}},
                       cmosChangeRecords(summary), 4);
  }
  out << "  Items written: " << summary.written.size();
  if (summary.superseded != 0) out << " (and " << summary.superseded << " older copies of grown items)";
  out << "\n";
  if (!summary.written.empty()) {
    out << recordsText({{"key", "Key"},
                        {"namespace", "Namespace"},
                        {"size", "Size", TextTable::Align::kRight},
                        {"data", "Data"},
                        {"flags", "Flags"}},
                       writtenItemRecords(summary), 4);
  }
  out << "  Error log:";
  // Slots count from 1 in the text, so index 0 is shown as slot 1. The JSON gives each slot's key
  // and no such number.
  for (size_t i = 0; i < summary.slots.size(); i++) {
    out << (i ? "," : "") << " slot " << i + 1 << " " << slotText(summary.slots[i]);
  }
  out << "; overflow " << (summary.overflow ? hexBytes(*summary.overflow) : std::string("empty")) << "\n";
  return out.str();
}

}  // namespace peisim
