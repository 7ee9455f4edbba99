#include "tools/peisim/render/gdb_script.h"

#include <set>

namespace peisim {

std::string gdbScript(const DispatchLog &log, const EntryBreaks &breaks, const std::vector<std::string> &sources) {
  std::string out =
      "# Written by peisim boot. The boot repeats exactly, so run the same boot\n"
      "# under gdb with it, with the same --break options:\n"
      "#   gdb -x THIS-FILE --args peisim boot FLASH --break NAME ...\n"
      "set confirm off\n";
  for (const std::string &folder : sources) out += "directory " + folder + "\n";
  std::set<std::string> lines;
  for (const LoadedImage &image : log.images) {
    std::optional<std::string> line = addSymbolFileLine(image);
    if (!line) {
      out += "# " + peimLabel(image.peim) + ": " + image.symbol_problem + "\n";
    } else if (lines.insert(*line).second) {
      out += *line + "\n";
    }
  }
  if (breaks.empty()) return out;
  std::string asked = breaks.everyEntry() ? "every image" : "";
  for (const std::string &target : breaks.targets()) asked += (asked.empty() ? "" : ", ") + target;
  // A breakpoint in an image set before the run cannot hold: the image is
  // not in memory yet, or is copied over it. The board calls
  // break_before_entry(name, entry point, file) just before each entry call
  // asked for, when the image is in place, and a breakpoint set there at
  // the entry point stops in the image itself.
  out += "# Stops at the entry of " + asked +
         ".\n"
         "break *break_before_entry\n"
         "commands\n"
         "silent\n"
         "printf \"peisim: at the entry of %s\\n\", (const char *)$rdi\n"
         "tbreak *$rsi\n"
         "continue\n"
         "end\n";
  return out;
}

}  // namespace peisim
