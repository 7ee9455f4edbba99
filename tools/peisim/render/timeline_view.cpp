#include "tools/peisim/render/timeline_view.h"

#include "image/guid.h"
#include "image/hex_text.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

nlohmann::ordered_json timelineJson(const BootTimeline &timeline) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const TimelineItem &item : timeline.items) {
    nlohmann::ordered_json entry{{"kind", item.kind}, {"label", item.label}};
    if (!item.detail.empty()) entry["detail"] = item.detail;
    entry["start"] = item.start;
    entry["end"] = item.end;
    entry["start_us"] = item.start_us;
    entry["end_us"] = item.end_us;
    items.push_back(entry);
  }
  return {{"length", timeline.length}, {"length_us", timeline.length_us}, {"items", items}};
}

}  // namespace peisim
