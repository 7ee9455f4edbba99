// A boot on QEMU's q35 machine in the same model as a boot on the board, so
// that every view of a board boot shows it: the dispatch log, the PPIs and
// notifications, the temporary RAM used and, when the DXE stub was reached,
// the HOB list it was handed and the processor it found. The board reads
// these from the firmware's records in its own memory; QEMU's guest memory
// is out of reach, so they come from the firmware's debug channel: the
// core's debug-agent events and the record the DXE stub sends last.
#pragma once

#include <vector>

#include "image/bytes.h"
#include "image/manifest/module_file.h"
#include "scenarios/qemu_run.h"
#include "tools/peisim/model/boot_summary.h"

namespace peisim {

// A boot on QEMU: what QEMU reported, and the same view of it as of a boot
// on the board.
struct QemuBootView {
  const scenarios::QemuBoot &boot;
  BootSummary summary;
};

// `flash` is the image QEMU booted, ending at 4 GiB; the summary reads file
// names from it and must not outlive it.
// Debug files are found among `debug_files` by the identity images carry,
// else by file name among `modules`.
BootSummary inspectQemuBoot(const scenarios::QemuBoot &boot, image::ByteView flash,
                            const std::vector<image::ModuleFile> &modules = {},
                            const DebugFileIndex *debug_files = nullptr);

}  // namespace peisim
