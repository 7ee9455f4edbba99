/*
 * Boots each selected pairing of flash region and damage in its own forked child, so that a crash
 * or endless loop in the firmware costs one row and not the whole run. runMatrix damages a fresh
 * copy of the flash and hands it to bootDamaged, whose child runs bootHere on the process-wide
 * board and sends a ChildReport back through a pipe. The parent turns that report, or the way the
 * child died, into a MatrixRow, and matrixToText prints the rows.
 */
#include "tools/flash_matrix/matrix_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "board/board.h"
#include "image/hex_text.h"
#include "tools/flash_matrix/write_check.h"
#include "tools/peisim/model/boot_summary.h"
#include "tools/peisim/model/dispatch_log.h"
#include "tools/peisim/model/fault_report.h"

namespace flash_matrix {

using scenarios::Damage;
using scenarios::DemoImage;
using scenarios::FlashRegion;

namespace {

// What a child reports back through its pipe.
struct ChildReport {
  // The struct crosses the pipe as raw bytes, so it holds fixed-size values; a pointer or
  // std::string would mean nothing in the parent. Its 408 bytes also stay under the 512 that POSIX
  // guarantees for an undivided pipe write.
  uint32_t end;      // board::BootEnd
  char fault[64];    // the fault report's kind, empty when the boot ended as firmware may end
  char detail[192];  // where the fault or the stray write was, and who made it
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

ChildReport bootHere(const DemoImage &demo, const image::Bytes &flash) {
  ChildReport out{};
  try {
    board::Board &board = board::Board::instance();
    board.loadFlash(flash);
    board::BootOptions options;
    options.boot_volume = static_cast<uint32_t>(demo.boot_volume);
    board::BootReport report = board.boot(options);
    peisim::BootSummary summary = peisim::inspectBoot(report, {.modules = demo.modules});
    const peisim::DispatchLog &log = summary.dispatch;
    out.end = static_cast<uint32_t>(report.end);
    if (const std::optional<peisim::FaultReport> &fault = summary.fault) {
      std::snprintf(out.fault, sizeof(out.fault), "%s", fault->kind.c_str());
      const std::optional<peisim::CodeLocation> &where = fault->data ? fault->data : fault->instruction;
      std::string at = where ? image::hexText(where->address, 8) : "";
      std::string who = fault->running ? "by " + peisim::peimLabel(fault->running->peim) : "";
      // Joins whichever parts are known: 0xFFF01000 and FaultPeim give "at 0xFFF01000 by
      // FaultPeim", one alone gives its half, and neither gives an empty text.
      std::string detail = at.empty() ? who : who.empty() ? "at " + at : "at " + at + " " + who;
      std::snprintf(out.detail, sizeof(out.detail), "%s", detail.c_str());
    } else if (std::optional<StrayWrite> stray = findStrayWrite(summary)) {
      // A CMOS write already comes with its module; only one to memory needs the second boot.
      // findStrayWrite has to run before that boot, since it reads the board's live RAM.
      if (stray->memory) {
        // The same boot again with that page read-only names the writer.
        board::BootOptions watched = options;
        watched.watch_writes = static_cast<uint32_t>(*stray->memory);
        board::BootReport again = board.boot(watched);
        stray->module = memoryWriter(summary, peisim::inspectBoot(again, {.modules = demo.modules}), *stray->memory);
      }
      // bootDamaged compares with this exact text to leave off the "fault: " prefix, so the two
      // must change together.
      std::snprintf(out.fault, sizeof(out.fault), "stray write");
      std::snprintf(out.detail, sizeof(out.detail), "%s", describe(stray.value()).c_str());
    }
    out.peims_started = static_cast<uint32_t>(log.starts.size());
    out.peims_not_started = static_cast<uint32_t>(log.never_started.size());
    out.dispatch_ended = log.ended;
    out.memory_installed = log.memory_switch.has_value();
    out.last_post_code = report.post_codes.empty() ? 0 : report.post_codes.back();
  } catch (const std::exception &error) {
    std::snprintf(out.error, sizeof(out.error), "%s", error.what());
  }
  return out;
}

}  // namespace

// Leaves index, region and damage for runMatrix to fill in. sound starts false and is set only
// from a complete report without an error, so every earlier way out counts as a bad boot.
MatrixRow bootDamaged(const DemoImage &demo, const image::Bytes &flash, unsigned seconds) {
  MatrixRow row;
  int channel[2];
  if (pipe(channel) != 0) {
    row.outcome = "error: no pipe";
    return row;
  }
  // Text still in the stdio buffers would be copied into the child by fork and could be printed
  // twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // The default action of SIGALRM kills the child, which the parent reports as a hang. The limit
    // also covers the second boot made for a stray memory write, and 0 sets no alarm.
    alarm(seconds);
    ChildReport report = bootHere(demo, flash);
    ssize_t written = write(channel[1], &report, sizeof(report));
    _exit(written == sizeof(report) ? 0 : 1);
  }
  // read sees end of file only once every write end is closed; with this one open, a child that
  // died without reporting would block the parent for good.
  close(channel[1]);
  ChildReport report{};
  ssize_t got = child > 0 ? read(channel[0], &report, sizeof(report)) : -1;
  close(channel[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (child < 0) {
    row.outcome = "error: no fork";
  } else if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    row.outcome = signal == SIGALRM ? "hang" : "crash (signal " + std::to_string(signal) + ")";
  } else if (got != sizeof(report) || WEXITSTATUS(status) != 0) {
    // A child that ended without a full report lands here even with status 0, as "crash (exit 0)".
    row.outcome = "crash (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  } else if (report.error[0] != 0) {
    row.outcome = std::string("error: ") + report.error;
  } else {
    // A fault the board caught or a bound it enforced is a crash or a hang
    // of the firmware as much as a signal in the child would be.
    row.sound = report.fault[0] == 0;
    const std::string kind = report.fault;
    row.outcome = row.sound               ? endName(static_cast<board::BootEnd>(report.end))
                  : kind == "stray write" ? kind
                                          : "fault: " + kind;
    row.detail = report.detail;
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
  for (const FlashRegion &region : scenarios::demoRegions(demo)) {
    for (Damage damage : scenarios::kDamages) {
      // Counted before the selection is applied, so a case keeps its number whichever ones run:
      // with every at 3, cases 0, 3 and 6 boot under those numbers.
      size_t number = index++;
      if (selection.only ? number != *selection.only : number % std::max<size_t>(selection.every, 1) != 0) continue;
      // Each case starts from the intact image, or the damages would add up.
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
  std::snprintf(line, sizeof(line), "%4s %-48s %-10s %-18s %7s %7s %6s %6s %4s  %s\n", "case", "region", "damage",
                "outcome", "started", "skipped", "memory", "ended", "post", "where");
  out << line;
  size_t sound = 0;
  for (const MatrixRow &row : rows) {
    // A sound row adds 1; the closing line takes the rest as bad, so 10 rows with 8 sound give 8
    // and 2.
    sound += row.sound;
    std::snprintf(line, sizeof(line), "%4zu %-48s %-10s %-18s %7u %7u %6s %6s %02X  %s\n", row.index,
                  row.region.name.c_str(), scenarios::damageName(row.damage).c_str(), row.outcome.c_str(),
                  row.peims_started, row.peims_not_started, row.memory_installed ? "yes" : "no",
                  row.dispatch_ended ? "yes" : "no", row.last_post_code, row.detail.c_str());
    out << line;
  }
  out << rows.size() << " boots: " << sound << " ended as firmware may end a boot (halted, handed off, reset), "
      << rows.size() - sound << " faulted, wrote where they had no right to, crashed, hung or were refused\n";
  return out.str();
}

}  // namespace flash_matrix
