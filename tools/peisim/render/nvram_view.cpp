/*
 * Renders the state of the variable store as text and as JSON from shared records: one for each
 * copy of the store and one for each variable. The location and the search order are no tables, so
 * each form writes them by itself between the copies and the variables. The location may be
 * absent, and both forms then leave its part out. The two functions for a single variable use the
 * same formatting and add the data, which the list of variables gives only by size.
 */
#include "tools/peisim/render/nvram_view.h"

#include <iterator>
#include <utility>

#include "image/hex_text.h"
#include "image/nvram/nvram_reader.h"
#include "tools/peisim/model/field_values.h"
#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

// Joins the short names of the set bits in table order: with the first three bits set the text is
// "NV+BS+RT". Bits that the table does not list are dropped, so a value made only of such bits
// reads "-", just as zero does.
std::string attributesText(UINT32 attributes) {
  static constexpr std::pair<UINT32, const char *> kBits[] = {
      {EFI_VARIABLE_NON_VOLATILE, "NV"},
      {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
      {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
      {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
      {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
      {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "TA"},
  };
  std::string text;
  for (auto [bit, name] : kBits) {
    if (!(attributes & bit)) continue;
    if (!text.empty()) text += "+";
    text += name;
  }
  return text.empty() ? "-" : text;
}

// Gives the words for each set flag in table order. A bit without an entry adds nothing here, but
// both callers also print the raw mode, so it still shows there.
std::vector<std::string> modeFlags(UINT32 mode) {
  static constexpr std::pair<UINT32, const char *> kFlags[] = {
      {NVRAM_LOCATION_MFG_DEFAULTS, "manufacturing defaults first"},
      {NVRAM_LOCATION_STORE_IGNORED, "NVRAM copy not searched"},
      {NVRAM_LOCATION_DEFAULTS_FIRST, "standard defaults before NVRAM"},
      {NVRAM_LOCATION_BUILD_OPTION, "build option"},
  };
  std::vector<std::string> out;
  for (auto [flag, text] : kFlags) {
    if (mode & flag) out.emplace_back(text);
  }
  return out;
}

std::vector<Record> copyRecords(const NvramState &state) {
  std::vector<Record> records;
  for (const auto &[address, copy] : state.copies) {
    // Two conditions: the location names this copy's address, and its mode does not say that the
    // store is ignored. Without a location no copy is marked.
    bool in_use = state.location && state.location->CopyAddress == address &&
                  !(state.location->Mode & NVRAM_LOCATION_STORE_IGNORED);
    Record &record = records.emplace_back();
    record.add("address", address, hexAddress(address)).json("signature", copy.has_signature);
    // The table has one cell for the state, so a missing signature is put in front of the state's
    // words. The JSON keeps these apart: the raw state here, the boolean "signature" above and the
    // words under "state_text".
    record.add("state", copy.state,
               (copy.has_signature ? "" : "no volume signature, ") + image::describeNvramState(copy.state));
    record.json("state_text", image::describeNvramState(copy.state));
    record.add("records", copy.log.records.size(), std::to_string(copy.log.records.size()));
    record.add("log_end", copy.log.end, copy.log.end).text("in_use", in_use ? "yes" : "");
  }
  return records;
}

// Serves the table, the JSON list and the JSON of one variable, so a field added here appears in
// both JSON forms; the table shows it only when nvramText gets a column for it.
Record variableRecord(const NvramVariable &variable) {
  Record record;
  std::string name = image::narrow(variable.name);
  record.add("name", name, name).add("vendor", guidJson(variable.guid), guidLabel(variable.guid));
  record.add("attributes", variable.attributes, attributesText(variable.attributes));
  record.json("attributes_text", attributesText(variable.attributes));
  record.add("size", variable.data.size(), sizeText(variable.data.size())).add("store", variable.store, variable.store);
  return record;
}

}  // namespace

ordered_json nvramJson(const NvramState &state) {
  ordered_json out;
  std::vector<Record> copies = copyRecords(state);
  out["copies"] = recordsJson(copies);
  // These four members are absent, not null, when there is no location, so a reader of the JSON
  // has to test for them.
  if (state.location) {
    out["copy_in_use"] = state.location->CopyAddress;
    out["other_copy"] = state.location->OtherCopyAddress;
    out["mode"] = state.location->Mode;
    out["mode_flags"] = modeFlags(state.location->Mode);
  }
  out["search_order"] = state.order;
  ordered_json variables = ordered_json::array();
  for (const NvramVariable &variable : state.variables) variables.push_back(recordJson(variableRecord(variable)));
  out["variables"] = variables;
  return out;
}

std::string nvramText(const std::string &input, const NvramState &state) {
  std::string out = "NVRAM of " + input + "\n";
  out += recordsText({{"address", "Copy"},
                      {"state", "State"},
                      {"records", "Records", TextTable::Align::kRight},
                      {"log_end", "Log end"},
                      {"in_use", "In use"}},
                     copyRecords(state));
  if (state.location) {
    out += "Location HOB: copy " + hexAddress(state.location->CopyAddress) + ", other " +
           hexAddress(state.location->OtherCopyAddress) + ", mode " + hexValue(state.location->Mode);
    for (const std::string &flag : modeFlags(state.location->Mode)) out += "; " + flag;
    out += "\n";
  }
  out += "Search order: ";
  if (state.order.empty()) out += "(no store: every read is answered not found)";
  // The separator goes before each entry but the first. For an empty order the loop adds nothing
  // and the words above stand alone.
  for (size_t i = 0; i < state.order.size(); i++) out += (i ? ", " : "") + state.order[i];
  out += "\n\n" + countText(state.variables.size(), "variable", "variables") + ":\n";
  RecordTable variables({{"name", "Name"},
                         {"vendor", "Vendor"},
                         {"attributes", "Attributes"},
                         {"size", "Size", TextTable::Align::kRight},
                         {"store", "Store"}});
  for (const NvramVariable &variable : state.variables) variables.add(variableRecord(variable));
  // The count above has already said that there are none, so an empty table is not drawn.
  if (!variables.empty()) out += variables.render(2);
  return out;
}

ordered_json nvramVariableJson(const NvramVariable &variable) {
  ordered_json out = recordJson(variableRecord(variable));
  out["data"] = image::hexBytes(variable.data);
  return out;
}

std::string nvramVariableText(const NvramVariable &variable) {
  return image::narrow(variable.name) + "  " + guidLabel(variable.guid) + "  " + attributesText(variable.attributes) +
         "  " + sizeText(variable.data.size()) + " bytes from " + variable.store + "\n" + image::hexDump(variable.data);
}

}  // namespace peisim
