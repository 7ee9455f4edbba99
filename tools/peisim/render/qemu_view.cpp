/*
 * Adds to the views of a boot what belongs to QEMU. Each boot gets its ending, its exit value and
 * an error of the debug channel if there was one; the RAM ranges and the count of changed flash
 * bytes belong to the run and come once, after the boots. The text for gdb stands apart: it is
 * made from the dispatch log of a boot already made, whose load addresses it reuses.
 */
#include "tools/peisim/render/qemu_view.h"

#include "tools/peisim/render/boot_log.h"
#include "tools/peisim/render/boot_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

// The board's members of a boot, QEMU's own beside them: how it ended in
// QEMU's words and the value written to the debug-exit device.
ordered_json qemuBootJson(const QemuBootView &view) {
  // The members of the plain boot come first and QEMU's are assigned after them, so a member of
  // the same name would be overwritten.
  ordered_json out = bootJson(view.summary);
  out["end"] = describe(view.boot);
  // Null, not absent, when there is no exit value; the channel error below is absent when empty.
  out["exit_value"] = view.boot.exit_value ? ordered_json(*view.boot.exit_value) : ordered_json();
  if (!view.boot.recorded.channel_error.empty()) out["debug_channel_error"] = view.boot.recorded.channel_error;
  return out;
}

}  // namespace

ordered_json qemuJson(const scenarios::QemuRun &run, const std::vector<QemuBootView> &views, bool several) {
  ordered_json out;
  out["machine"] = "qemu-q35";
  if (several) {
    out["boots"] = ordered_json::array();
    for (const QemuBootView &view : views) out["boots"].push_back(qemuBootJson(view));
  } else {
    // Merges the boot into the top level. The last view is the one shown, and back() needs at
    // least one, so a caller must not pass an empty list here.
    out.update(qemuBootJson(views.back()));
  }
  out["machine_ram"] = ordered_json::array();
  for (const scenarios::QemuRange &range : run.machine_ram)
    out["machine_ram"].push_back({{"start", range.start}, {"size", range.size}});
  out["flash_bytes_changed"] = run.flash_bytes_changed;
  return out;
}

std::string qemuText(const scenarios::QemuRun &run, const std::vector<QemuBootView> &views, const std::string &input,
                     bool log) {
  std::string text = "Boot of " + input + " on QEMU q35\n";
  for (size_t index = 0; index < views.size(); index++) {
    const QemuBootView &view = views[index];
    if (views.size() > 1)
      text += "\n=== Boot " + std::to_string(index + 1) + " of " + std::to_string(views.size()) + " ===\n";
    text += "QEMU: " + describe(view.boot) + "\n";
    if (!view.boot.recorded.channel_error.empty()) text += "Debug channel: " + view.boot.recorded.channel_error + "\n";
    text += log ? bootLogText(view.summary) : bootText(view.summary);
  }
  TextTable ram({{"First"}, {"Last"}, {"Size", TextTable::Align::kRight}});
  for (const scenarios::QemuRange &range : run.machine_ram) {
    // range.end() lies one past the range, so the last address shown is one below it.
    ram.addRow({hexAddress(range.start), hexAddress(range.end() - 1), sizeText(range.size)});
  }
  return text + "\nRAM QEMU maps:\n" + ram.render() +
         "Flash bytes the firmware changed: " + std::to_string(run.flash_bytes_changed) + "\n";
}

std::string qemuGdbText(const DispatchLog &dispatch, unsigned port, const std::optional<std::string> &sec_elf) {
  std::string text = "QEMU waits at the reset vector for gdb on port " + std::to_string(port) +
                     "; the boot repeats the one just made, so its images load where they did:\n  target remote :" +
                     std::to_string(port) + "\n";
  if (sec_elf) text += "  add-symbol-file " + *sec_elf + "\n";
  for (const LoadedImage &image : dispatch.images) {
    // An image for which no symbol line can be made is left out, and the others are still listed.
    if (std::optional<std::string> line = addSymbolFileLine(image)) text += "  " + *line + "\n";
  }
  return text + "Code that runs in place in flash takes hardware breakpoints (hbreak).\n";
}

}  // namespace peisim
