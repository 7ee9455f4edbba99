// Renders a boot summary as readable text (the summary, the conventional
// log, or just the outcome) or as one JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/peisim/model/boot_summary.h"
#include "tools/peisim/model/record.h"

namespace peisim {

// The members of one boot, for the command's JSON envelope.
nlohmann::ordered_json bootJson(const BootSummary &summary);
std::string bootText(const BootSummary &summary);
// How the boot ended, its POST codes and the fault if there was one.
std::string bootOutcomeText(const BootSummary &summary);
// How much of the temporary RAM the boot used before memory.
std::string temporaryRamText(const BootSummary &summary);

// The PPIs installed and the notifications registered, as records.
std::vector<Record> ppiRecords(const BootSummary &summary);
std::vector<Record> notificationRecords(const BootSummary &summary);

}  // namespace peisim
