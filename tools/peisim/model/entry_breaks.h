// What --break and --break-entry ask for: the entry calls a debugger stops
// before, of images named by their user-interface name or file GUID, or of
// every image. The board asks before each entry call; the boot command
// then knows which names matched nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/entry_break.h"

namespace peisim {

class EntryBreaks {
 public:
  EntryBreaks(std::vector<std::string> targets, bool every_entry);

  bool empty() const { return targets_.empty() && !every_entry_; }
  const std::vector<std::string> &targets() const { return targets_; }
  bool everyEntry() const { return every_entry_; }

  // For BootOptions::entry_break; refers to this object.
  board::EntryBreak forBoard();
  // The targets no image of the boot matched.
  std::vector<std::string> unmatched() const;

 private:
  std::optional<std::string> match(uint64_t file_handle, uint64_t entry_point);

  std::vector<std::string> targets_;
  bool every_entry_;
  std::set<size_t> matched_;
};

}  // namespace peisim
