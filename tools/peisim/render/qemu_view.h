// The view of boots on QEMU's q35 machine: each boot as a boot on the board
// shows (the summary or the debug log), with QEMU's own words for how it
// ended, then the RAM QEMU maps and the flash bytes the firmware changed;
// as text and as JSON; and the lines a debugger needs to attach.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "scenarios/qemu_run.h"
#include "tools/peisim/model/dispatch_log.h"
#include "tools/peisim/model/qemu_boot.h"

namespace peisim {

// The members of `peisim qemu --json` after the envelope: one boot's members
// at the top, or with `several` every boot's under "boots".
nlohmann::ordered_json qemuJson(const scenarios::QemuRun &run, const std::vector<QemuBootView> &views, bool several);
// `log` shows each boot as the firmware's debug log instead of the summary.
std::string qemuText(const scenarios::QemuRun &run, const std::vector<QemuBootView> &views, const std::string &input,
                     bool log);

// What a debugger needs for the boot: the machine to attach to on `port`,
// SEC's symbols at their link address (from `sec_elf`, when known) and each
// image's where this boot loaded it.
std::string qemuGdbText(const DispatchLog &dispatch, unsigned port, const std::optional<std::string> &sec_elf);

}  // namespace peisim
