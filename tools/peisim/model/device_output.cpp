/*
 * Folds the board's event stream into output items in one pass, tagging each with the report that
 * was innermost at that moment. A stack holds the open reports, and serial_open tells whether the
 * last item may still take serial bytes.
 */
#include "tools/peisim/model/device_output.h"

#include <cstdio>

#include "tools/peisim/model/field_values.h"

namespace peisim {

namespace {

// Compares by value, and two absent causes are equal.
bool sameCause(const std::optional<ReportedCode> &a, const std::optional<ReportedCode> &b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->type == b->type && a->value == b->value && a->instance == b->instance);
}

}  // namespace

std::vector<OutputItem> deviceOutput(const std::vector<board::BoardEvent> &events) {
  std::vector<OutputItem> items;
  // Reports nest when a routine reports again; output belongs to the innermost.
  std::vector<ReportedCode> open;
  bool serial_open = false;
  for (const board::BoardEvent &event : events) {
    std::optional<ReportedCode> cause = open.empty() ? std::nullopt : std::optional(open.back());
    switch (event.kind) {
      case board::EventKind::kStatusCodeBegin:
        open.push_back({event.detail, event.value, event.instance});
        // Begin and end both close the serial item, so "a", a nested report, then "b" give two
        // items although the cause is the same again.
        serial_open = false;
        continue;
      case board::EventKind::kStatusCodeEnd:
        if (!open.empty()) open.pop_back();
        serial_open = false;
        continue;
      // Continues without touching serial_open, so a debug event does not split serial text.
      case board::EventKind::kDebugEvent: continue;
      case board::EventKind::kSerialByte:
        if (!serial_open || items.empty() || !sameCause(items.back().cause, cause)) {
          items.push_back({OutputItem::Kind::kSerial, 0, 0, "", cause});
          serial_open = true;
        }
        items.back().text.push_back(static_cast<char>(event.value));
        // Text written directly, with no report to group it, is one item a line.
        if (!cause && event.value == '\n') serial_open = false;
        continue;
      case board::EventKind::kPostCode:
        items.push_back({OutputItem::Kind::kPostCode, event.value, 0, "", cause});
        break;
      case board::EventKind::kCheckpoint:
        items.push_back(
            {OutputItem::Kind::kCheckpoint, event.value, 0, board::CheckpointDisplay::toText(event.value), cause});
        break;
      case board::EventKind::kIndicator:
        items.push_back({OutputItem::Kind::kIndicator, event.value, event.detail, "", cause});
        break;
    }
    // Only the cases that break get here; serial text after their item starts a new one, which
    // keeps the order.
    serial_open = false;
  }
  return items;
}

}  // namespace peisim
