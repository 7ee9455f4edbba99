/*
 * Damages a demo flash image one region at a time and boots each result in a forked child, to see
 * how the firmware copes. A set of finders parses the undamaged image and returns regions as
 * offsets from its first byte; demoRegions joins their lists and drops what does not fit the
 * image. runMatrix pairs each region with each kind of damage, applies it to a copy and hands that
 * to bootDamaged. There the child boots on the process-wide board and sends one ChildReport
 * through a pipe, and the parent makes a MatrixRow from that report and the child's exit status.
 */
#include "tools/peisim/corrupt_flash.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "board/board.h"
#include "dvar_store.h"
#include "flash_layout_table.h"
#include "image/byte_order.h"
#include "image/dvar/dvar_copies.h"
#include "image/dvar/dvar_log.h"
#include "image/flash.h"
#include "image/hex_text.h"
#include "image/nvram/nvram_copy.h"
#include "image/pe_reader.h"
#include "image/reader.h"
#include "nvram.h"
#include "pe_image.h"
#include "tools/peisim/dispatch_log.h"
#include "tools/peisim/fault_report.h"

namespace peisim {

namespace {

constexpr uint64_t kFlashTop = 0x100000000ull;

// The image ends at 4 GiB, so its size fixes where it starts: 1 MiB (0x100000) gives 0xFFF00000.
uint64_t flashBase(const DemoImage &demo) { return kFlashTop - demo.flash.size(); }

// Region names carry the address the firmware sees, while FlashRegion::offset counts from the
// start of the image. In a 1 MiB image, offset 0x100 is named by address 0xFFF00100.
std::string at(const DemoImage &demo, uint64_t offset) { return image::hexText(flashBase(demo) + offset); }

// Calls visit(file start in flash, file) for every file of every volume.
template <typename Visit>
void forEachFile(const DemoImage &demo, Visit &&visit) {
  for (const image::VolumeInfo &volume : image::findVolumes(demo.flash)) {
    // A file's offset counts from its volume, so the volume's own offset is added to get a place
    // in the flash.
    for (const image::FileInfo &file : volume.files) visit(volume.offset + file.offset, file);
  }
}

std::vector<FlashRegion> volumeHeaders(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  for (const image::VolumeInfo &volume : image::findVolumes(demo.flash)) {
    regions.push_back(
        {"volume " + at(demo, volume.offset) + " header", "volume header", volume.offset, volume.header_length});
  }
  return regions;
}

// The state byte is a region of its own, apart from the header bytes before it. A case therefore
// damages either the state or the fields that identify and size the file, and their effects can be
// told apart.
std::vector<FlashRegion> fileHeaders(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  forEachFile(demo, [&](uint64_t start, const image::FileInfo &) {
    regions.push_back(
        {"file " + at(demo, start) + " header", "file header", start, offsetof(EFI_FFS_FILE_HEADER, State)});
    regions.push_back(
        {"file " + at(demo, start) + " state", "file state", start + offsetof(EFI_FFS_FILE_HEADER, State), 1});
  });
  return regions;
}

std::vector<FlashRegion> sectionHeaders(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  forEachFile(demo, [&](uint64_t start, const image::FileInfo &file) {
    for (const image::SectionInfo &section : file.sections) {
      if (section.size == 0) continue;
      // Section offsets count from the end of the file header, hence the header's size in the sum.
      uint64_t offset = start + sizeof(EFI_FFS_FILE_HEADER) + section.offset;
      // Compression and GUID-defined sections have longer headers with fields the firmware needs
      // to unpack them, so those are included. For other types only the common header counts.
      uint64_t length = section.type == EFI_SECTION_COMPRESSION    ? sizeof(EFI_COMPRESSION_SECTION)
                        : section.type == EFI_SECTION_GUID_DEFINED ? sizeof(EFI_GUID_DEFINED_SECTION)
                                                                   : sizeof(EFI_COMMON_SECTION_HEADER);
      regions.push_back({"section " + at(demo, offset) + " " + image::sectionTypeName(section.type) + " header",
                         "section header", offset, length});
    }
  });
  return regions;
}

// Calls visit(image start in flash, parsed image) for each PE32 or TE
// section lying directly in a file.
template <typename Visit>
void forEachImage(const DemoImage &demo, Visit &&visit) {
  forEachFile(demo, [&](uint64_t start, const image::FileInfo &file) {
    for (const image::SectionInfo &section : file.sections) {
      if (section.type != EFI_SECTION_PE32 && section.type != EFI_SECTION_TE) continue;
      uint64_t data = start + sizeof(EFI_FFS_FILE_HEADER) + section.offset + sizeof(EFI_COMMON_SECTION_HEADER);
      // The try covers visit as well as the parser, so an ImageError thrown by a visitor is
      // dropped in the same way and the walk goes on with the next section.
      try {
        visit(data, image::parsePeImage(section.data));
      } catch (const image::ImageError &) {
        // Not an image the tools read: nothing to aim at.
      }
    }
  });
}

std::vector<FlashRegion> imageHeaders(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  forEachImage(demo, [&](uint64_t data, const image::PeImage &pe) {
    // In a TE image the section table follows the TE header directly. In a PE image the region
    // runs from the first byte to the end of the section table: an optional header at 0x98 of 0xF0
    // bytes and 3 section headers of 40 bytes make 0x200.
    uint64_t headers = pe.is_te ? sizeof(EFI_TE_IMAGE_HEADER) + pe.sections.size() * sizeof(EFI_IMAGE_SECTION_HEADER)
                                : pe.optional_header_offset + pe.size_of_optional_header +
                                      pe.sections.size() * sizeof(EFI_IMAGE_SECTION_HEADER);
    regions.push_back(
        {"image " + at(demo, data) + (pe.is_te ? " TE" : " PE") + " headers", "image header", data, headers});
  });
  return regions;
}

std::vector<FlashRegion> relocations(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  forEachImage(demo, [&](uint64_t data, const image::PeImage &pe) {
    if (pe.relocations.size == 0) return;
    // The relocation directory is given as an RVA, but the region needs a place in the file. An
    // image for which no file offset is found adds no region.
    if (std::optional<uint32_t> offset = pe.fileOffsetOf(pe.relocations.rva, pe.relocations.size)) {
      regions.push_back(
          {"image " + at(demo, data) + " relocations", "relocations", data + *offset, pe.relocations.size});
    }
  });
  return regions;
}

std::vector<FlashRegion> nvramCopies(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  for (uint64_t address : {image::kNvramMainAddress, image::kNvramBackupAddress}) {
    // The copies have fixed addresses, and an image too small to reach down to one does not hold
    // it. Without this test the unsigned subtraction below would wrap to a huge offset.
    if (address < flashBase(demo)) continue;
    uint64_t copy = address - flashBase(demo);
    std::string name = "NVRAM copy " + image::hexText(address);
    regions.push_back({name + " header", "nvram", copy, NVRAM_HEADER_SIZE});
    regions.push_back({name + " records", "nvram", copy + NVRAM_HEADER_SIZE, 0x400});
    // This region is the last 0x40 bytes of the copy, counted back from its end, not from the end
    // of the records.
    regions.push_back({name + " GUID table", "nvram", copy + NVRAM_COPY_SIZE - 0x40, 0x40});
  }
  return regions;
}

std::vector<FlashRegion> dvarCopies(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  for (uint64_t address : {image::kDvarCopyAAddress, image::kDvarCopyBAddress}) {
    // As with the NVRAM copies, an address below the image's base must be skipped before the
    // subtraction.
    if (address < flashBase(demo)) continue;
    uint64_t copy = address - flashBase(demo);
    std::string name = "DVAR copy " + image::hexText(address);
    regions.push_back({name + " header", "dvar", copy, sizeof(DVAR_STORE_HEADER)});
    regions.push_back({name + " records", "dvar", copy + sizeof(DVAR_STORE_HEADER), 0x200});
  }
  return regions;
}

// The boot volume's flash layout table: the entries after the section's
// subtype GUID, which decide what the firmware publishes.
std::vector<FlashRegion> layoutTable(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  constexpr EFI_GUID kLayoutFile = FLASH_LAYOUT_FILE_GUID;
  forEachFile(demo, [&](uint64_t start, const image::FileInfo &file) {
    if (std::memcmp(&file.name, &kLayoutFile, sizeof(EFI_GUID)) != 0) return;
    for (const image::SectionInfo &section : file.sections) {
      if (section.type != EFI_SECTION_FREEFORM_SUBTYPE_GUID) continue;
      // section.size covers header and data, so the difference is the header's length, subtype
      // GUID included. With a size of 0x54 and 0x40 bytes of data, the entries start 0x14 into the
      // section.
      uint64_t data = start + sizeof(EFI_FFS_FILE_HEADER) + section.offset + section.size - section.data.size();
      regions.push_back({"layout table " + at(demo, data), "layout table", data, section.data.size()});
    }
  });
  return regions;
}

// What a child reports back through its pipe.
struct ChildReport {
  // The struct crosses the pipe as raw bytes, so it must hold only plain values and fixed arrays.
  // A std::string or pointer would refer to memory of the child. At 216 bytes it is also small
  // enough for a pipe to take in one piece.
  uint32_t end;    // board::BootEnd
  char fault[64];  // the fault report's kind, empty when the boot ended as firmware may end
  uint32_t peims_started;
  uint32_t peims_not_started;
  uint32_t dispatch_ended;
  uint32_t memory_installed;
  uint32_t last_post_code;
  char error[128];
};

// The short word for how a sound boot ended, for the table's column.
std::string endName(board::BootEnd end) {
  switch (end) {
    case board::BootEnd::kDeadLoop: return "halted";
    case board::BootEnd::kReturned: return "returned";
    case board::BootEnd::kHandedOff: return "handed off";
    case board::BootEnd::kReset: return "reset";
    default: return board::describe(end);
  }
}

// Runs in the child only. The fork gives each case its own copy of the board, so nothing one boot
// does to it reaches the next. Exceptions become text in the report, since they cannot cross to
// the parent.
ChildReport bootHere(const DemoImage &demo, const image::Bytes &flash) {
  ChildReport out{};
  try {
    board::Board &board = board::Board::instance();
    board.loadFlash(flash);
    board::BootOptions options;
    options.boot_volume = static_cast<uint32_t>(demo.boot_volume);
    board::BootReport report = board.boot(options);
    DispatchLog log = decodeDispatchLog(report.debug_events, demo.modules);
    out.end = static_cast<uint32_t>(report.end);
    if (std::optional<FaultReport> fault = analyseFault(report, log))
      std::snprintf(out.fault, sizeof(out.fault), "%s", fault->kind.c_str());
    out.peims_started = static_cast<uint32_t>(log.starts.size());
    out.peims_not_started = static_cast<uint32_t>(log.never_started.size());
    out.dispatch_ended = log.ended;
    out.memory_installed = log.memory_switch.has_value();
    // A boot without POST codes reports 0, which the table prints as 00, just like a real code 0.
    out.last_post_code = report.post_codes.empty() ? 0 : report.post_codes.back();
  } catch (const std::exception &error) {
    std::snprintf(out.error, sizeof(out.error), "%s", error.what());
  }
  return out;
}

}  // namespace

// The order here decides the case numbers of runMatrix. A finder inserted before others shifts the
// numbers of all their cases; one added at the end leaves the earlier numbers alone.
std::vector<RegionFinder> demoRegionFinders() {
  return {volumeHeaders, fileHeaders, sectionHeaders, imageHeaders, relocations, nvramCopies, dvarCopies, layoutTable};
}

std::vector<FlashRegion> demoRegions(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  for (const RegionFinder &find : demoRegionFinders()) {
    for (FlashRegion &region : find(demo)) {
      // applyDamage indexes the flash without a bounds check and relies on this test. Finders may
      // use fixed lengths or lengths read from headers, which can run past the end of the image.
      if (region.length != 0 && region.offset + region.length <= demo.flash.size()) regions.push_back(region);
    }
  }
  return regions;
}

std::string damageName(Damage damage) {
  switch (damage) {
    case Damage::kFlipBits: return "flip bits";
    case Damage::kZero: return "zero";
    case Damage::kErase: return "erase";
  }
  return "?";
}

void applyDamage(image::Bytes &flash, const FlashRegion &region, Damage damage) {
  for (uint64_t i = 0; i < region.length; i++) {
    uint8_t &byte = flash[region.offset + i];
    switch (damage) {
      // One bit per byte, moving up with the offset: byte 0 is changed by 0x01, byte 1 by 0x02,
      // byte 7 by 0x80, byte 8 by 0x01 again. This changes each byte whatever it held, while
      // zeroing or erasing leaves bytes that already have that value.
      case Damage::kFlipBits: byte ^= static_cast<uint8_t>(1u << (i % 8)); break;
      case Damage::kZero: byte = 0x00; break;
      case Damage::kErase: byte = 0xFF; break;
    }
  }
}

MatrixRow bootDamaged(const DemoImage &demo, const image::Bytes &flash, unsigned seconds) {
  MatrixRow row;
  int channel[2];
  if (pipe(channel) != 0) {
    row.outcome = "error: no pipe";
    return row;
  }
  // Output still buffered at the fork would be copied into the child and could then be printed
  // twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // SIGALRM at its default action ends the child, which the parent reports as a hang. A limit of
    // 0 sets no alarm, so a boot that hangs would then keep the parent waiting.
    alarm(seconds);
    ChildReport report = bootHere(demo, flash);
    ssize_t written = write(channel[1], &report, sizeof(report));
    // _exit skips the exit handlers and stdio buffers inherited from the parent, and keeps the
    // child from returning into the parent's loop.
    _exit(written == sizeof(report) ? 0 : 1);
  }
  // The parent must drop its write end before it reads. Otherwise a child that dies without a
  // report would leave the pipe open, and the read would never see its end.
  close(channel[1]);
  ChildReport report{};
  ssize_t got = child > 0 ? read(channel[0], &report, sizeof(report)) : -1;
  close(channel[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  // The order matters: without a child the status means nothing, and the exit code is valid only
  // when no signal ended the child. The report is looked at last, once it is known to be whole.
  if (child < 0) {
    row.outcome = "error: no fork";
  } else if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    row.outcome = signal == SIGALRM ? "hang" : "crash (signal " + std::to_string(signal) + ")";
  } else if (got != sizeof(report) || WEXITSTATUS(status) != 0) {
    // A child that ends without a full report counts as a crash even when its exit code is 0, for
    // example when code in the boot calls exit.
    row.outcome = "crash (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  } else if (report.error[0] != 0) {
    row.outcome = std::string("error: ") + report.error;
  } else {
    // A fault the board caught or a bound it enforced is a crash or a hang
    // of the firmware as much as a signal in the child would be.
    row.sound = report.fault[0] == 0;
    row.outcome = row.sound ? endName(static_cast<board::BootEnd>(report.end)) : std::string("fault: ") + report.fault;
    row.peims_started = report.peims_started;
    row.peims_not_started = report.peims_not_started;
    row.dispatch_ended = report.dispatch_ended != 0;
    row.memory_installed = report.memory_installed != 0;
    row.last_post_code = static_cast<uint8_t>(report.last_post_code);
  }
  return row;
}

std::vector<MatrixRow> runMatrix(const DemoImage &demo, unsigned seconds, const MatrixSelection &selection,
                                 const std::function<void(const MatrixRow &)> &progress) {
  std::vector<MatrixRow> rows;
  size_t index = 0;
  for (const FlashRegion &region : demoRegions(demo)) {
    for (Damage damage : kDamages) {
      // Counted before the selection is applied, so a case keeps its number in every run, and one
      // seen in a thinned-out run can be repeated alone through `only`.
      size_t number = index++;
      // `only` wins over `every`. With every = 4 the cases 0, 4, 8 and so on run; 0 is raised to
      // 1, as a remainder by zero is undefined.
      if (selection.only ? number != *selection.only : number % std::max<size_t>(selection.every, 1) != 0) continue;
      // Each case starts from the undamaged image, so damages never add up.
      image::Bytes flash = demo.flash;
      applyDamage(flash, region, damage);
      MatrixRow row = bootDamaged(demo, flash, seconds);
      row.index = number;
      row.region = region;
      row.damage = damage;
      if (progress) progress(row);
      rows.push_back(row);
    }
  }
  return rows;
}

std::string matrixToText(const std::vector<MatrixRow> &rows) {
  std::ostringstream out;
  char line[256];
  std::snprintf(line, sizeof(line), "%4s %-48s %-10s %-18s %7s %7s %6s %6s %4s\n", "case", "region", "damage",
                "outcome", "started", "skipped", "memory", "ended", "post");
  out << line;
  size_t sound = 0;
  for (const MatrixRow &row : rows) {
    sound += row.sound;
    // The column widths must match those of the heading above.
    std::snprintf(line, sizeof(line), "%4zu %-48s %-10s %-18s %7u %7u %6s %6s %02X\n", row.index,
                  row.region.name.c_str(), damageName(row.damage).c_str(), row.outcome.c_str(), row.peims_started,
                  row.peims_not_started, row.memory_installed ? "yes" : "no", row.dispatch_ended ? "yes" : "no",
                  row.last_post_code);
    out << line;
  }
  out << rows.size() << " boots: " << sound << " ended as firmware may end a boot (halted, handed off, reset), "
      << rows.size() - sound << " faulted, crashed, hung or were refused\n";
  return out.str();
}

}  // namespace peisim
