/*
 * Turns the end of a boot into a FaultReport, or nullopt for an end it does not count as a
 * failure. analyseFault picks the case by report.end; a processor fault goes through
 * classifyFault, which passes SIGSEGV and SIGBUS on to classifyMemoryFault. Later steps overwrite
 * the kind and description with a more specific cause, the stack overflow before the temporary RAM
 * check, so their order matters. The running PEIM and hook, the registers and the backtrace are
 * added last, whichever failure it was.
 */
#include "tools/peisim/model/fault_report.h"

#include <csignal>
#include <sstream>

#include "board/memory_map.h"
#include "image/guid.h"
#include "image/hex_text.h"

namespace peisim {

namespace {

using board::ProcessorFault;

std::string signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    default: return "";
  }
}

// Sorts a memory fault by what the processor was doing and where.
void classifyMemoryFault(const ProcessorFault &fault, FaultReport &out, CodeLocator &locator) {
  // Either sign is enough: the fetch bit in the error code, or a faulting address equal to the
  // instruction pointer, which covers a fetch reported without the bit.
  bool fetch = (fault.error_code & ProcessorFault::kInstructionFetch) != 0 || fault.address == fault.instruction;
  if (fetch) {
    CodeLocation target = locator.locate(fault.address);
    out.kind = target.region == "unmapped" ? "jump to unmapped memory" : "jump into data";
    out.description = "The processor jumped to " + locationText(target) + ", which holds no code it may run.";
    // Replaces the location classifyFault stored with the jump's target. data and access stay
    // empty on this path, so the temporary RAM step in analyseFault leaves a jump alone.
    out.instruction = target;
    return;
  }
  // A general-protection fault (a non-canonical address) names no address.
  if (fault.code == SI_KERNEL) {
    // Returns before data is set, so no location is reported for an address the processor did not
    // give.
    out.kind = "memory fault";
    out.description = "The processor refused a memory access (a general-protection fault).";
    return;
  }
  CodeLocation data = locator.locate(fault.address);
  // Fetches were handled above, so whatever is not a write is a read.
  out.access = (fault.error_code & ProcessorFault::kWriteAccess) != 0 ? "write" : "read";
  if (data.region == "unmapped") {
    out.kind = "access to unmapped memory";
  } else if (out.access == "write") {
    // The region is mapped and the access was a write, so what refused it is the protection of the
    // memory.
    out.kind = "write to read-only memory";
  } else {
    out.kind = "memory fault";
  }
  std::string what = out.access == "write" ? "A write to " : "A read of ";
  out.description = what + locationText(data) + " faulted.";
  out.data = data;
}

void classifyFault(const ProcessorFault &fault, FaultReport &out, CodeLocator &locator) {
  out.signal = signalName(fault.signal);
  out.instruction = locator.locate(fault.instruction);
  switch (fault.signal) {
    case SIGSEGV:
    case SIGBUS: classifyMemoryFault(fault, out, locator); return;
    case SIGFPE:
      out.kind = fault.code == FPE_INTDIV ? "divide by zero" : "arithmetic fault";
      out.description = fault.code == FPE_INTDIV ? "An integer division by zero." : "An arithmetic fault.";
      return;
    case SIGTRAP:
      out.kind = "breakpoint";
      out.description = "The processor met a breakpoint instruction.";
      return;
    default: break;
  }
  // An illegal instruction outside every piece of code is data run as code.
  if (!out.instruction->inCode()) {
    // Only SIGILL and signals without a case of their own get here, and the location found above
    // decides between stray data and a bad opcode in real code.
    out.kind = "jump into data";
    out.description = "The processor ran data as code and met an illegal instruction.";
  } else {
    out.kind = "illegal instruction";
    out.description = "The processor met an instruction it does not know.";
  }
}

}  // namespace

std::string FaultReport::headline() const {
  // Only an overflow names a culprit and a byte count. The culprit is the PEIM's name, its GUID
  // when the name is empty, or the core when no PEIM was running.
  if (!overflow) return kind;
  std::string who = running ? (running->peim.name.empty() ? image::formatGuid(running->peim.guid) : running->peim.name)
                            : std::string("the core");
  return kind + " in " + who + " by " + std::to_string(overflow->bytes) + " bytes";
}

std::optional<FaultReport> analyseFault(const board::BootReport &report, const DispatchLog &log) {
  FaultReport out;
  CodeLocator locator(log);
  switch (report.end) {
    case board::BootEnd::kFault:
      if (!report.fault) return std::nullopt;
      classifyFault(*report.fault, out, locator);
      if (report.stack_overflow) {
        // What the access met is the guard: the overflow is the fault.
        const board::StackOverflow &overflow = *report.stack_overflow;
        // Replaces only the kind and description; the signal, instruction and data that
        // classifyFault found stay in the report.
        out.kind = "stack overflow";
        out.description = "The " + std::string(overflow.stack) + " ran " + std::to_string(overflow.bytes) +
                          " bytes past its bottom at " + image::hexText(overflow.bottom, 8) +
                          ", into the guard below it.";
        out.overflow = overflow;
      }
      break;
    case board::BootEnd::kTimeLimit: {
      std::ostringstream seconds;
      seconds << report.limits.cpu_seconds;
      out.kind = "time limit";
      out.description = "The boot ran for more than " + seconds.str() + " s of processor time.";
      // The instruction stays empty when there is no fault record or when the record is marked
      // in_board.
      if (report.fault && !report.fault->in_board) out.instruction = locator.locate(report.fault->instruction);
      break;
    }
    case board::BootEnd::kPortAccessLimit:
      out.kind = "port access limit";
      out.description = "The boot made more than " + std::to_string(report.limits.port_accesses) + " port accesses.";
      break;
    case board::BootEnd::kStackEntryReturned:
      out.kind = "core entry returned";
      out.description = "The routine started on the new stack at the switch to memory returned " +
                        image::hexText(report.returned_status, 8) +
                        ": the core's second entry never returns (is the PEI_CORE file's stub linked to the core?).";
      out.returned_status = report.returned_status;
      break;
    default: return std::nullopt;
  }
  // After the switch the board takes temporary RAM away: any access to it
  // is a pointer that outlived the switch.
  if (out.data && report.temporary_ram_gone && out.data->address >= board::kTempRamBase &&
      out.data->address < uint64_t{board::kTempRamBase} + board::kTempRamSize) {
    out.kind = "access to temporary RAM after the switch";
    // Drops the final full stop to continue the sentence: "... faulted." becomes "... faulted: the
    // board took ...". Each description that can reach this line must therefore end in exactly one
    // such character.
    out.description = out.description.substr(0, out.description.size() - 1) +
                      ": the board took temporary RAM away after the switch to memory, as a board with cache-as-RAM "
                      "does, so a pointer into it outlived the switch.";
  }
  // Both are copied out of the log, so the report does not depend on the log's lifetime.
  if (const PeimStart *running = log.running()) out.running = *running;
  if (const HookRun *hook = log.runningHook()) out.running_hook = *hook;
  // Where the processor stopped: a fault, or the time bound's interrupt.
  if (report.fault && report.fault->registers.rip != 0) {
    out.registers = report.fault->registers;
    out.backtrace = walkBacktrace(report.fault->registers, locator);
  }
  return out;
}

}  // namespace peisim
