#include "tools/peisim/render/memory_map_view.h"

#include "image/guid.h"
#include "image/hex_text.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

nlohmann::ordered_json memoryMapJson(const std::vector<RamView> &map) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const RamView &ram : map) {
    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (const MemoryRegionView &region : ram.regions) {
      regions.push_back({{"kind", region.kind},
                         {"name", region.name},
                         {"start", region.start},
                         {"size", region.size},
                         {"depth", region.depth}});
    }
    out.push_back({{"name", ram.name}, {"start", ram.start}, {"size", ram.size}, {"regions", regions}});
  }
  return out;
}

std::string memoryMapText(const std::vector<RamView> &map) {
  std::string out;
  for (const RamView &ram : map) {
    out += "Memory map of the " + ram.name + " at " + hexAddress(ram.start) + ", " + sizeText(ram.size) + ":\n";
    TextTable table({{"Start"}, {"End"}, {"Size", TextTable::Align::kRight}, {"Region"}});
    for (const MemoryRegionView &region : ram.regions) {
      std::string indent(2 * region.depth, ' ');
      table.addRow({indent + hexAddress(region.start), indent + hexAddress(region.start + region.size - 1),
                    sizeText(region.size), indent + region.name});
    }
    out += table.render(2);
  }
  return out;
}

}  // namespace peisim
