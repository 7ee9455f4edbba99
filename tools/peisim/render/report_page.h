// `peisim boot --report FILE.html`: the boot as one self-contained page (no
// script, no network, no other file): the outcome, a timeline of the boot,
// a memory map of temporary and permanent RAM at the end of PEI, the HOB
// list and the PEIMs that never ran. Every drawn item carries its numbers in
// data attributes, the same numbers `peisim boot --json` prints.
#pragma once

#include <string>

#include "tools/peisim/model/boot_summary.h"

namespace peisim {

std::string reportPage(const BootSummary &summary, const std::string &input);

// Throws image::ImageError when the file cannot be written.
void writeReportPage(const std::string &path, const BootSummary &summary, const std::string &input);

}  // namespace peisim
