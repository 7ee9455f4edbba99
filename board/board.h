// The emulated board: memory at its physical addresses, the port bus with its
// devices, the processor model, and the SEC that starts the core.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/cpu_model.h"
#include "board/devices/checkpoint_display.h"
#include "board/devices/event_log.h"
#include "board/devices/event_tap.h"
#include "board/devices/indicator_mailbox.h"
#include "board/devices/keyboard_controller.h"
#include "board/devices/pci_config_space.h"
#include "board/devices/post_code_latch.h"
#include "board/devices/recovery_medium.h"
#include "board/devices/reset_control.h"
#include "board/devices/rtc_cmos.h"
#include "board/devices/super_io.h"
#include "board/devices/uart_16550.h"
#include "board/entry_break.h"
#include "board/fault_trap.h"
#include "board/firmware_context.h"
#include "board/io_bus.h"
#include "board/long_mode_landing.h"
#include "board/memory_map.h"
#include "board/physical_memory.h"
#include "pei_services.h"
#include "platform/primitives.h"

struct PEI_CORE_PRIVATE;  // core/pei_core_private.h

namespace board {

enum class BootEnd {
  kDeadLoop,            // the firmware stopped in a dead loop
  kReturned,            // the routine the board started returned to it
  kHandedOff,           // the firmware entered the DXE core in long mode
  kLongModeRefused,     // the firmware jumped into long mode, but the processor could not run there
  kReset,               // the firmware reset the platform
  kFault,               // the processor raised a fault: BootReport::fault says which
  kTimeLimit,           // the firmware ran past its bound of processor time
  kPortAccessLimit,     // the firmware made more port accesses than its bound
  kStackEntryReturned,  // a routine started on a new stack returned (the core's second entry)
  kStoppedAtEvent,      // the firmware reported the debug event the boot was to stop at
};

std::string describe(BootEnd end);

// The core's entry point as SEC calls it.
using CoreEntryPoint = void(EFIAPI *)(const EFI_SEC_PEI_HAND_OFF *, const EFI_PEI_PPI_DESCRIPTOR *);

// What SEC's hand-off record tells the core: where the boot firmware volume
// and the PEI temporary RAM are.
struct SecLayout {
  uint32_t boot_volume = kFlashBase;
  uint64_t boot_volume_size = kFlashSize;
  uint32_t pei_temp_ram_base = kPeiTempRamBase;
  uint32_t pei_temp_ram_size = kPeiTempRamSize;
};

// A core record the board started outside a boot, and SEC's hand-off record
// it was started from.
struct BareCore {
  PEI_CORE_PRIVATE *core;
  EFI_SEC_PEI_HAND_OFF *hand_off;
};

// Bounds on one run of the firmware, so that a PEIM that never returns ends
// the boot with a report. Zero means no bound.
struct BootLimits {
  double cpu_seconds = 10;
  uint64_t port_accesses = 10'000'000;
};

struct BootOptions {
  // Address of the boot firmware volume; the start of flash when not given.
  std::optional<uint32_t> boot_volume;
  // PPI list SEC hands to the core, or none.
  const EFI_PEI_PPI_DESCRIPTOR *sec_ppis = nullptr;
  // Start from a power cycle (RAM cleared) rather than a warm reset.
  bool power_cycle = true;
  // The processor that runs the boot, and what it offers.
  Processor processor = Processor::kBootstrap;
  CpuFeatures cpu;
  CoreEntryPoint core_entry = nullptr;  // the linked core when not given
  BootLimits limits;
  // After a power cycle RAM holds garbage, pseudo-random bytes from this
  // seed, as a real board's does, instead of zeros.
  std::optional<uint64_t> garbage_seed;
  // After the power cycle, the page of permanent RAM holding this address
  // is read-only for the boot: its first write faults.
  std::optional<uint32_t> watch_writes;
  // Which entry calls a debugger should stop before.
  EntryBreak entry_break;
  // Ends the boot when the firmware first reports this debug event, once it
  // is recorded, as a debugger's breakpoint would: to look at memory as it
  // was then (the PPI database when dispatch ended, say).
  std::optional<uint32_t> stop_at_debug_event;
  // Temporary RAM stays after the switch to memory, as on a board whose
  // temporary RAM is ordinary RAM. By default the board takes it away when
  // the core says it is done with it, as a board with cache-as-RAM does, so
  // that a pointer into it kept past the switch faults.
  bool keep_temporary_ram = false;
};

// A stack the firmware ran on: [base, base + size), and how many bytes
// below its top the firmware wrote, seen from the pattern the board filled
// it with. Never read beyond the stack.
struct StackUse {
  uint32_t base = 0;
  uint32_t size = 0;
  uint32_t used = 0;
};

// A fault with the stack pointer, or the access, below the bottom of a
// stack: which stack, where it ends, and how far below it the processor went.
struct StackOverflow {
  const char *stack = "";  // "temporary-RAM stack" or "permanent-RAM stack"
  uint64_t bottom = 0;
  uint64_t bytes = 0;
};

// One event the firmware handed to the debug agent, with a copy of its record.
struct DebugEvent {
  uint32_t event;
  std::vector<uint8_t> data;
};

// A byte written to the clock chip's RAM or registers.
struct CmosWrite {
  uint16_t reg;  // 0x00-0xFF, the upper bank from 0x80
  uint8_t before;
  uint8_t after;
  uint32_t debug_events;  // debug-agent events reported before it: who was running
};

struct BootReport {
  BootEnd end = BootEnd::kReturned;
  // The PEI services pointer in the slot below the interrupt table when the
  // boot ended, or 0.
  uint32_t services_pointer = 0;
  std::vector<uint8_t> post_codes;
  // What the UART sent and the checkpoint display showed during this run.
  std::string serial_text;
  std::vector<uint32_t> checkpoints;
  // Output of every device and the status codes reported, in the order they
  // happened during this run.
  std::vector<BoardEvent> events;
  // Bytes of the temporary-RAM stack the boot wrote, from the fill pattern.
  uint32_t stack_used = 0;
  uint32_t stack_size = 0;
  // The stack the core switched to in permanent RAM, when it did.
  std::optional<StackUse> memory_stack;
  // Set with a fault (kFault) that ran a stack past its bottom.
  std::optional<StackOverflow> stack_overflow;
  EFI_SEC_PEI_HAND_OFF hand_off{};
  // Debug-agent events in the order the firmware reported them; `events`
  // holds a kDebugEvent entry where each happened.
  std::vector<DebugEvent> debug_events;
  // Every write to the clock chip, in order.
  std::vector<CmosWrite> cmos_writes;
  // The jump into long mode, when the firmware made it.
  std::optional<LongModeLanding> landing;
  // The reset the firmware asked for, when the boot ended in one.
  std::optional<ResetKind> reset;
  // What the processor raised (kFault), or where the time bound stopped it
  // (kTimeLimit).
  std::optional<ProcessorFault> fault;
  // What the routine started on a new stack returned (kStackEntryReturned).
  uint64_t returned_status = 0;
  uint64_t port_accesses = 0;
  BootLimits limits;
  std::optional<uint32_t> stop_at_debug_event;
  // Where the board took temporary RAM away: the number of debug events
  // recorded by then. None when the core never said it was done with it,
  // or the boot kept it.
  std::optional<size_t> temporary_ram_gone;
};

// What outlasts the board's power, described once for every user: the
// clock chip's 256 bytes (register D's bit 7 being its battery) and the
// bridge's RTC power-failure latch, which lives in the clock's well. The
// CMOS file holds the first; a scenario carries both from boot to boot.
struct PersistentState {
  std::array<uint8_t, RtcCmos::kSize> cmos{};
  bool rtc_power_failed = false;
  bool operator==(const PersistentState &) const = default;
};

class Board {
 public:
  // The one board of this process; mapped at first use.
  static Board &instance();

  PhysicalMemory &memory() { return memory_; }
  IoBus &bus() { return bus_; }
  CpuModel &cpu() { return cpu_; }
  PostCodeLatch &postCodes() { return post_codes_; }
  Uart16550 &uart() { return uart_; }
  CheckpointDisplay &checkpointDisplay() { return checkpoint_display_; }
  PciConfigSpace &pci() { return pci_; }
  SuperIo &superIo() { return super_io_; }
  KeyboardController &keyboard() { return keyboard_; }
  RtcCmos &cmos() { return cmos_; }
  // The clock chip as shipped, with a battery that never failed: the bridge's
  // power-failure latch is clear too.
  void restoreFactoryClock() {
    cmos_.restoreFactoryState();
    pci_.setRtcPowerFailed(false);
  }
  PersistentState persistentState() const { return {cmos_.contents(), pci_.rtcPowerFailed()}; }
  // The chip's bytes as loadContents takes them, and the latch.
  void restorePersistentState(const PersistentState &state) {
    cmos_.loadContents(state.cmos);
    pci_.setRtcPowerFailed(state.rtc_power_failed);
  }
  // The clock's well lost power with the battery good: garbage in the chip,
  // and the bridge latches the failure.
  void loseClockPower() {
    cmos_.loseClockPower();
    pci_.setRtcPowerFailed(true);
  }
  ResetControl &resetControl() { return reset_control_; }
  RecoveryMedium &recoveryMedium() { return recovery_medium_; }
  EventLog &events() { return events_; }

  // The indicator mailbox answers at base and base + 1 until detached.
  IndicatorMailbox &attachIndicatorMailbox(uint16_t base);
  void detachIndicatorMailbox();
  IndicatorMailbox &indicatorMailbox() { return mailbox_; }

  void loadFlash(std::span<const uint8_t> image) { memory_.loadFlash(image); }

  // RAM cleared, flash and CMOS kept (unless the clock's battery is dead),
  // devices and the boot processor back to their reset state.
  void powerCycle();

  // SEC's page, and at kBareCoreAddress a core record started as the core's
  // first entry starts it, with nothing installed yet: for driving services
  // and single hooks directly, outside a boot.
  BareCore prepareBareCore(const SecLayout &layout = {});

  // Forgets what earlier runs recorded: debug events, device events and the
  // bus trace. For callers that drive the firmware outside a boot again and
  // again (fuzzers), whose records would otherwise grow without end.
  void forgetRecords();

  // Runs SEC and the core until the firmware halts, then reports.
  BootReport boot(const BootOptions &options = {});

  // Runs a routine as firmware on the temporary-RAM stack, without SEC and
  // without a power cycle, until it halts or returns. Tests use it to drive
  // the core from a known state.
  BootReport runAsFirmware(const std::function<void()> &routine, const BootLimits &limits = {},
                           std::optional<uint32_t> stop_at_debug_event = std::nullopt);

  // Runs host code that calls into the firmware after a boot (its read-only
  // walks, a PPI's members) on a stack of its own, under the fault trap and
  // a bound of processor time: records the boot wrecked can make such a call
  // fault or loop, and that ends the call, not the process. The stacks the
  // boot ran on are left as they were. Reports how the call ended: returned,
  // or the fault or bound that stopped it.
  BootReport inspect(const std::function<void()> &call, double cpu_seconds = 2);

  // Called by the primitives' seam while the firmware runs.
  [[noreturn]] void halt(BootEnd end);
  // Around every call from the firmware into the board: counts port
  // accesses against their bound, and ends a boot whose time bound was
  // spent meanwhile once the call is done.
  void enterBoard() { trap_.enterBoard(); }
  void leaveBoard();
  void countPortAccess();
  // Called when a routine started by switchStack returns.
  [[noreturn]] void stackEntryReturned(uint64_t status);
  void recordDebugEvent(uint32_t event, const void *data, size_t size);
  // Called when the core needs temporary RAM no more.
  void temporaryRamDone();
  [[noreturn]] void switchStack(SWITCH_STACK_ENTRY_POINT entry, void *context1, void *context2, void *context3,
                                void *new_stack);
  // The long-mode landing: checks the processor and its page tables, then
  // calls the DXE core at EntryPoint with Argument (the HOB list) on the
  // current stack in permanent RAM. The boot ends here either way.
  [[noreturn]] void farJumpToLongMode(uint16_t code_selector, uint16_t data_selector, uint32_t entry_point,
                                      uint32_t argument);

  static constexpr uint8_t kStackFill = 0x5A;

 private:
  Board();
  // SEC's page as SEC leaves it for the core: the interrupt table register
  // set and the hand-off record written. Plain arguments, not a SecLayout:
  // SEC's own frame counts in a boot's stack use, so it holds no copy of one.
  EFI_SEC_PEI_HAND_OFF *prepareSecPage(uint32_t boot_volume, uint64_t boot_volume_size, uint32_t pei_temp_ram_base,
                                       uint32_t pei_temp_ram_size);
  void secStartup(const BootOptions &options);
  void breakBeforeEntry(uint64_t file_handle, uint64_t entry_point) const;
  static uint32_t stackHighWater(uint32_t base, uint32_t size);
  std::optional<StackOverflow> overflowOf(const ProcessorFault &fault) const;
  static void onFault(const ProcessorFault &fault);
  static void onTimeLimit(const ProcessorFault &fault);

  PhysicalMemory memory_;
  IoBus bus_;
  CpuModel cpu_;
  PostCodeLatch post_codes_;
  EventLog events_;
  EventTap post_code_tap_{post_codes_, events_, EventKind::kPostCode};
  Uart16550 uart_{&events_};
  CheckpointDisplay checkpoint_display_{&events_};
  ResetControl reset_control_;
  PciConfigSpace pci_{memory_.pciExpress().data(), &reset_control_};
  SuperIo super_io_{&pci_};
  KeyboardController keyboard_{&pci_};
  RtcCmos cmos_;
  RecoveryMedium recovery_medium_;
  IndicatorMailbox mailbox_{&events_};
  bool mailbox_attached_ = false;
  FirmwareContext context_;
  FaultTrap trap_;
  BootReport report_;
  // The memory the firmware last installed, from its debug event: the core
  // puts its stack at the bottom of it.
  uint64_t installed_base_ = 0;
  uint64_t installed_length_ = 0;
  EntryBreak entry_break_;
  std::vector<uint8_t> inspection_stack_;
  bool keep_temporary_ram_ = false;
};

}  // namespace board
