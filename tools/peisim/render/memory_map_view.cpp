/*
 * Turns the regions of each RAM into records in one place, so that the text table and the JSON
 * array draw on the same rows. The text shows nesting by indentation; the JSON keeps names and
 * addresses plain and gives the nesting as a depth number.
 */
#include "tools/peisim/render/memory_map_view.h"

#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

// A region inside the one listed before it is indented in the text.
std::vector<Record> regionRecords(const RamView &ram) {
  std::vector<Record> records;
  for (const MemoryRegionView &region : ram.regions) {
    // Two spaces a level: a region at depth 2 gets four spaces before its name and before both of
    // its addresses.
    std::string indent(2 * region.depth, ' ');
    Record &record = records.emplace_back();
    record.json("kind", region.kind).add("name", region.name, indent + region.name);
    record.add("start", region.start, indent + hexAddress(region.start));
    // The end is the last address inside the region: start 0x1000 with size 0x1000 gives 0x1FFF.
    record.text("end", indent + hexAddress(region.start + region.size - 1));
    record.add("size", region.size, sizeText(region.size)).json("depth", region.depth);
  }
  return records;
}

}  // namespace

nlohmann::ordered_json memoryMapJson(const std::vector<RamView> &map) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const RamView &ram : map) {
    out.push_back(
        {{"name", ram.name}, {"start", ram.start}, {"size", ram.size}, {"regions", recordsJson(regionRecords(ram))}});
  }
  return out;
}

std::string memoryMapText(const std::vector<RamView> &map) {
  std::string out;
  for (const RamView &ram : map) {
    out += "Memory map of the " + ram.name + " at " + hexAddress(ram.start) + ", " + sizeText(ram.size) + ":\n";
    out += recordsText(
        {{"start", "Start"}, {"end", "End"}, {"size", "Size", TextTable::Align::kRight}, {"name", "Region"}},
        regionRecords(ram));
  }
  return out;
}

}  // namespace peisim
