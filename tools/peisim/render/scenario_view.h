// The scenario view: for each boot of a scenario a summary line, the CMOS
// bytes it changed grouped by their owners, the bridge's power-failure
// latch, what the variable service and the data store decided, the error
// log and the expectations it missed, as text and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scenarios/scenario.h"
#include "scenarios/scenario_run.h"

namespace peisim {

// The members of `peisim scenario --json` after the envelope.
nlohmann::ordered_json scenarioJson(const scenarios::Scenario &scenario,
                                    const std::vector<scenarios::BootOutcome> &outcomes);
// `input` names the image the scenario played on.
std::string scenarioText(const scenarios::Scenario &scenario, const std::string &input,
                         const std::vector<scenarios::BootOutcome> &outcomes);

}  // namespace peisim
