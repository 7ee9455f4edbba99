/*
 * Matches each entry call against targets given as file GUIDs or names and remembers which ones
 * hit. The callback from forBoard runs match, which records hits in matched_, and unmatched reads
 * them, so its answer means something only once the boot has run.
 */
#include "tools/peisim/model/entry_breaks.h"

#include <strings.h>

#include "image/guid.h"
#include "tools/peisim/model/dispatch_log.h"
#include "tools/peisim/model/field_values.h"

namespace peisim {

EntryBreaks::EntryBreaks(std::vector<std::string> targets, bool every_entry)
    : targets_(std::move(targets)), every_entry_(every_entry) {}

board::EntryBreak EntryBreaks::forBoard() {
  if (empty()) return nullptr;
  // The callback holds this pointer, so the object must outlive it and must not move.
  return [this](uint64_t file_handle, uint64_t entry_point) { return match(file_handle, entry_point); };
}

std::optional<std::string> EntryBreaks::match(uint64_t file_handle, uint64_t entry_point) {
  PeimName peim = file_handle != 0 ? peimNameAt(file_handle) : PeimName{};
  std::string label = file_handle == 0 ? "the image at " + hexAddress(entry_point) : peimLabel(peim);
  bool wanted = every_entry_;
  // The loop goes on after a hit, so an image asked for by both GUID and name marks both targets
  // as matched.
  for (size_t index = 0; index < targets_.size(); index++) {
    const std::string &target = targets_[index];
    std::optional<EFI_GUID> guid = image::tryParseGuid(target);
    bool named = file_handle != 0 && (guid ? image::sameGuid(*guid, peim.guid)
                                           : !peim.name.empty() && strcasecmp(target.c_str(), peim.name.c_str()) == 0);
    if (!named) continue;
    matched_.insert(index);
    wanted = true;
  }
  if (!wanted) return std::nullopt;
  return label;
}

std::vector<std::string> EntryBreaks::unmatched() const {
  std::vector<std::string> out;
  for (size_t index = 0; index < targets_.size(); index++) {
    if (!matched_.contains(index)) out.push_back(targets_[index]);
  }
  return out;
}

}  // namespace peisim
