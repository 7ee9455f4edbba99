/*
 * Simulates the machine that a PEI firmware build runs on inside a host process, and reports how
 * each boot went. The firmware reaches the board through the function table gSeam, whose members
 * lead to the port bus, the processor state, the memory and the event record. boot prepares power,
 * memory and processor, then runAsFirmware runs the SEC hand-off on the firmware's own stack with
 * fault and time traps armed. Whatever stops the firmware early goes through halt, which notes the
 * reason and abandons that stack, so that runAsFirmware can complete the report. All of this works
 * on the single Board of instance(), whose report_ gathers the results while the firmware runs.
 */
#include "board/board.h"

#include <cstring>
#include <exception>

#if defined(PEI_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

#include "board/memory_map.h"
#include "core/debug_events.h"
#include "core/pei_main.h"
#include "platform/host/host_seam.h"

// Does not come back to its caller: if the routine started on the new stack returns, control goes
// to board_stack_entry_returned instead.
extern "C" [[noreturn]] void board_switch_stack(SWITCH_STACK_ENTRY_POINT entry, void *context1, void *context2,
                                                void *context3, void *new_stack);
// Calls a 64-bit entry point with the register state of the long-mode
// hand-off and stores the stack pointer it called with; returns RAX.
extern "C" uint64_t board_call_long_mode_entry(uint64_t entry, uint64_t argument, uint64_t *stack);

// Where board_switch_stack goes when the routine it started returns.
extern "C" [[noreturn]] void board_stack_entry_returned(uint64_t status) {
  board::Board::instance().stackEntryReturned(status);
}

namespace board {

namespace {

Board &self(void *board) { return *static_cast<Board *>(board); }

// One call of the firmware into the board, for the length of a seam member.
class BoardCall {
 public:
  // Construction and destruction pair enterBoard with leaveBoard, and copying is deleted because a
  // copy would leave the board a second time. The destructor can end the boot, since leaveBoard
  // halts when the time bound passed during the call.
  explicit BoardCall(void *board) : board_(self(board)) { board_.enterBoard(); }
  ~BoardCall() { board_.leaveBoard(); }
  BoardCall(const BoardCall &) = delete;
  BoardCall &operator=(const BoardCall &) = delete;
  Board &operator*() const { return board_; }
  Board *operator->() const { return &board_; }

 private:
  Board &board_;
};

// The access is counted before the device sees it, so the one that exceeds the bound halts the
// boot without touching the bus. The value is read before the destructor of call leaves the board.
uint32_t seamPortRead(void *board, uint16_t port, uint8_t width) {
  BoardCall call(board);
  call->countPortAccess();
  return call->bus().read(port, width);
}
void seamPortWrite(void *board, uint16_t port, uint8_t width, uint32_t value) {
  BoardCall call(board);
  call->countPortAccess();
  call->bus().write(port, width, value);
}
// The unnamed BoardCall lives until the end of the full expression, so the register access lies
// between enterBoard and leaveBoard. The other one-line members rely on the same lifetime.
uint64_t seamReadMsr(void *board, uint32_t index) { return BoardCall(board)->cpu().readMsr(index); }
void seamWriteMsr(void *board, uint32_t index, uint64_t value) { BoardCall(board)->cpu().writeMsr(index, value); }
void seamReadIdtr(void *board, IA32_DESCRIPTOR *idtr) {
  BoardCall call(board);
  idtr->Limit = call->cpu().idtr.limit;
  idtr->Base = call->cpu().idtr.base;
}
void seamWriteIdtr(void *board, const IA32_DESCRIPTOR *idtr) {
  // The modelled register holds a 32-bit base, so the upper half of a wider host address is
  // dropped here.
  BoardCall(board)->cpu().idtr = {idtr->Limit, static_cast<uint32_t>(idtr->Base)};
}
void seamCpuid(void *board, uint32_t leaf, uint32_t registers[4]) {
  CpuidResult result = BoardCall(board)->cpu().cpuid(leaf);
  registers[0] = result.eax;
  registers[1] = result.ebx;
  registers[2] = result.ecx;
  registers[3] = result.edx;
}
uint64_t seamReadControlRegister(void *board, uint8_t number) {
  return BoardCall(board)->cpu().readControlRegister(number);
}
void seamWriteControlRegister(void *board, uint8_t number, uint64_t value) {
  BoardCall(board)->cpu().writeControlRegister(number, value);
}
// Uses self rather than a BoardCall: control passes to firmware code and does not come back to
// this frame, so a destructor here would not run and the firmware would go on being counted as
// inside the board.
[[noreturn]] void seamSwitchStack(void *board, SWITCH_STACK_ENTRY_POINT entry, void *context1, void *context2,
                                  void *context3, void *new_stack) {
  self(board).switchStack(entry, context1, context2, context3, new_stack);
}
[[noreturn]] void seamDeadLoop(void *board) { self(board).halt(BootEnd::kDeadLoop); }
void seamTemporaryRamDone(void *board) { BoardCall(board)->temporaryRamDone(); }
[[noreturn]] void seamFarJumpToLongMode(void *board, uint16_t code_selector, uint16_t data_selector,
                                        uint32_t entry_point, uint32_t argument) {
  self(board).farJumpToLongMode(code_selector, data_selector, entry_point, argument);
}
void seamDebugAgentEvent(void *board, uint32_t event, const void *data, uintptr_t size) {
  BoardCall(board)->recordDebugEvent(event, data, size);
}
// The router's trace point: each report brackets the device output it causes.
void seamStatusCodeBegin(void *board, uint32_t type, uint32_t value, uint32_t instance) {
  BoardCall(board)->events().record(EventKind::kStatusCodeBegin, value, type, instance);
}
void seamStatusCodeEnd(void *board) { BoardCall(board)->events().record(EventKind::kStatusCodeEnd, 0); }

// Board stays null until the constructor of Board fills it in and publishes the table through
// gPlatformHostSeam, so no member may be called before the first use of Board::instance().
PLATFORM_HOST_SEAM gSeam = {
    .Board = nullptr,  // the board, once constructed
    .PortRead = seamPortRead,
    .PortWrite = seamPortWrite,
    .ReadMsr = seamReadMsr,
    .WriteMsr = seamWriteMsr,
    .ReadIdtr = seamReadIdtr,
    .WriteIdtr = seamWriteIdtr,
    .Cpuid = seamCpuid,
    .ReadControlRegister = seamReadControlRegister,
    .WriteControlRegister = seamWriteControlRegister,
    .SwitchStack = seamSwitchStack,
    .DeadLoop = seamDeadLoop,
    .FarJumpToLongMode = seamFarJumpToLongMode,
    .TemporaryRamDone = seamTemporaryRamDone,
    .DebugAgentEvent = seamDebugAgentEvent,
    .StatusCodeBegin = seamStatusCodeBegin,
    .StatusCodeEnd = seamStatusCodeEnd,
};

}  // namespace

// The switch has no default, which lets a compiler warn about an enumerator without a text; the
// return after it serves values outside the enumeration.
std::string describe(BootEnd end) {
  switch (end) {
    case BootEnd::kDeadLoop: return "halted in a dead loop";
    case BootEnd::kReturned: return "returned to the board";
    case BootEnd::kHandedOff: return "handed off to the DXE core";
    case BootEnd::kLongModeRefused: return "long-mode hand-off refused";
    case BootEnd::kReset: return "reset by the firmware";
    case BootEnd::kFault: return "stopped by a processor fault";
    case BootEnd::kTimeLimit: return "stopped at its bound of processor time";
    case BootEnd::kPortAccessLimit: return "stopped at its bound of port accesses";
    case BootEnd::kStackEntryReturned: return "a routine started on a new stack returned";
    case BootEnd::kStoppedAtEvent: return "stopped at the debug event asked for";
  }
  return "unknown";
}

// Built on the first call, which also connects the seam. The trap handlers are plain functions
// without a context argument and find the board through here.
Board &Board::instance() {
  static Board board;
  return board;
}

Board::Board() {
  bus_.attach(PostCodeLatch::kPort, PostCodeLatch::kPort, &post_code_tap_);
  bus_.attach(CheckpointDisplay::kPort, CheckpointDisplay::kLast, &checkpoint_display_);
  bus_.attach(Uart16550::kBase, Uart16550::kLast, &uart_);
  bus_.attach(PciConfigSpace::kAddressPort, PciConfigSpace::kLastPort, &pci_);
  bus_.attach(SuperIo::kIndexPort, SuperIo::kDataPort, &super_io_.configPorts());
  bus_.attach(SuperIo::kRuntimeBase, SuperIo::kRuntimeLast, &super_io_.runtimePorts());
  bus_.attach(KeyboardController::kDataPort, KeyboardController::kDataPort, &keyboard_.dataPort());
  bus_.attach(KeyboardController::kStatusPort, KeyboardController::kStatusPort, &keyboard_.statusPort());
  bus_.attach(RtcCmos::kIndexPort, RtcCmos::kUpperDataPort, &cmos_);
  cmos_.observeWrites([this](uint16_t reg, uint8_t before, uint8_t after) {
    // The last field is the number of debug events seen so far, which places the write among them:
    // a value of 3 means it came after the event at index 2 and before the one at index 3.
    report_.cmos_writes.push_back({reg, before, after, static_cast<uint32_t>(report_.debug_events.size())});
  });
  bus_.attach(RecoveryMedium::kBase, RecoveryMedium::kLast, &recovery_medium_);
  // A reset ends the boot where the firmware asked for it; outside a boot
  // (a test poking the register) it is only recorded.
  reset_control_.onReset([this](ResetKind kind) {
    report_.reset = kind;
    if (context_.running()) halt(BootEnd::kReset);
  });
  pci_.reset();
  // Done last, when the devices are on the bus and the observers are set, so that firmware code
  // cannot reach a half-built board.
  gSeam.Board = this;
  gPlatformHostSeam = &gSeam;
}

// The mailbox takes two ports, base and base + 1. Detaching first lets a caller move it to another
// base without leaving it attached at the old one.
IndicatorMailbox &Board::attachIndicatorMailbox(uint16_t base) {
  detachIndicatorMailbox();
  bus_.attach(base, static_cast<uint16_t>(base + 1), &mailbox_);
  mailbox_attached_ = true;
  mailbox_.reset();
  return mailbox_;
}

void Board::detachIndicatorMailbox() {
  if (mailbox_attached_) bus_.detach(&mailbox_);
  mailbox_attached_ = false;
}

void Board::powerCycle() {
  memory_.clearVolatile();
  // The bridge latches a power loss of the clock's well.
  if (cmos_.powerCycle()) pci_.setRtcPowerFailed(true);
  bus_.resetDevices();
  events_.clear();
  cpu_.reset();
}

// Does not return to its caller. The trap is told that firmware time is over before the context is
// abandoned, and the reason must be stored first because nothing after context_.halt() runs.
// Frames on the abandoned stack are not unwound, so their destructors do not run.
void Board::halt(BootEnd end) {
  trap_.leaveFirmware();
  report_.end = end;
  context_.halt();
}

// A true result means the processor time ran out while the board was at work. The stop is put off
// until this point, so that a device or a record is not abandoned halfway through a change, and
// the fault is marked in_board.
void Board::leaveBoard() {
  if (trap_.leaveBoard()) {
    report_.fault = ProcessorFault{.in_board = true};
    halt(BootEnd::kTimeLimit);
  }
}

void Board::countPortAccess() {
  // Host code driving services after a boot (the tools' inspections) is not
  // the boot.
  if (!context_.running()) return;
  report_.port_accesses++;
  events_.tick();
  // A limit of 0 means no bound. With a limit of 100, accesses 1 to 100 pass and number 101 halts.
  if (report_.limits.port_accesses != 0 && report_.port_accesses > report_.limits.port_accesses) {
    halt(BootEnd::kPortAccessLimit);
  }
}

void Board::stackEntryReturned(uint64_t status) {
  report_.returned_status = status;
  halt(BootEnd::kStackEntryReturned);
}

// Decides whether a fault was a stack running over its bottom, by either of two signs: the
// faulting address lies in the guard below the stack, or the stack pointer itself has sunk below
// the bottom by at most kReach, 16 MiB. The temporary-RAM stack is tried first and the first match
// wins.
std::optional<StackOverflow> Board::overflowOf(const ProcessorFault &fault) const {
  // Farther below a stack than any frame reaches, a stack pointer is not
  // that stack's.
  constexpr uint64_t kReach = 16u << 20;
  struct Stack {
    const char *name;
    uint64_t bottom;
  };
  Stack stacks[2] = {{"temporary-RAM stack", kStackBase}, {"permanent-RAM stack", 0}};
  if (report_.memory_stack) stacks[1].bottom = report_.memory_stack->base;
  for (const Stack &stack : stacks) {
    // A bottom of 0 stands for a permanent stack not set up yet. Skipping it also keeps the
    // subtraction of the guard size from wrapping around.
    if (stack.bottom == 0) continue;
    bool in_guard = fault.address < stack.bottom && fault.address >= stack.bottom - kStackGuardSize;
    bool below = fault.stack < stack.bottom && fault.stack + kReach >= stack.bottom;
    if (!in_guard && !below) continue;
    // The depth is measured to the lowest address known to be reached. With a bottom of 0x100000,
    // a stack pointer of 0xFFF00 and a guard hit at 0xFFE80, lowest becomes 0xFFE80 and the
    // overflow 0x180 bytes.
    uint64_t lowest = below ? fault.stack : stack.bottom;
    if (in_guard && fault.address < lowest) lowest = fault.address;
    return StackOverflow{stack.name, stack.bottom, stack.bottom - lowest};
  }
  return std::nullopt;
}

void Board::onFault(const ProcessorFault &fault) {
  Board &board = instance();
  board.report_.fault = fault;
  board.report_.stack_overflow = board.overflowOf(fault);
  board.halt(BootEnd::kFault);
}

void Board::onTimeLimit(const ProcessorFault &fault) {
  Board &board = instance();
  board.report_.fault = fault;
  board.halt(BootEnd::kTimeLimit);
}

// The entry in events_ carries the index that the payload is about to get in debug_events, so it
// must be recorded before the push_back. A null data pointer gives an event with no bytes,
// whatever size says. Payloads shorter than their structure are stored but not interpreted.
void Board::recordDebugEvent(uint32_t event, const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  events_.record(EventKind::kDebugEvent, static_cast<uint32_t>(report_.debug_events.size()));
  report_.debug_events.push_back({event, std::vector<uint8_t>(bytes, bytes + (data != nullptr ? size : 0))});
  if (event == PEI_DEBUG_EVENT_PEIM_STARTED && data != nullptr && size >= sizeof(PEI_DEBUG_PEIM_STARTED)) {
    PEI_DEBUG_PEIM_STARTED started;
    std::memcpy(&started, data, sizeof(started));
    breakBeforeEntry(started.FileHandle, started.EntryPoint);
  }
  if (event == PEI_DEBUG_EVENT_MEMORY_INSTALLED && data != nullptr && size >= sizeof(PEI_DEBUG_MEMORY_INSTALLED)) {
    PEI_DEBUG_MEMORY_INSTALLED installed;
    std::memcpy(&installed, data, sizeof(installed));
    // Kept for switchStack, which recognises a stack in permanent memory by this range.
    installed_base_ = installed.Base;
    installed_length_ = installed.Length;
  }
  // Comes last so that the event that stops the boot is itself in the report. An unset
  // stop_at_debug_event equals no event number.
  if (report_.stop_at_debug_event == event && context_.running()) halt(BootEnd::kStoppedAtEvent);
}

// The callback chooses: an empty result lets the entry pass, a name leads to break_before_entry.
void Board::breakBeforeEntry(uint64_t file_handle, uint64_t entry_point) const {
  if (!entry_break_) return;
  if (std::optional<std::string> name = entry_break_(file_handle, entry_point)) {
    break_before_entry(name->c_str(), entry_point, file_handle);
  }
}

void Board::temporaryRamDone() {
  if (keep_temporary_ram_ || memory_.temporaryRamTakenAway()) return;
  // Noted first, as takeAwayTemporaryRam does: a caller on the temporary
  // stack faults once it returns.
  report_.temporary_ram_gone = report_.debug_events.size();
  memory_.takeAwayTemporaryRam();
}

void Board::switchStack(SWITCH_STACK_ENTRY_POINT entry, void *context1, void *context2, void *context3,
                        void *new_stack) {
  // A stack in the memory the firmware installed begins at its bottom: fill
  // it, to see how deep it goes, and guard what lies below it.
  auto top = reinterpret_cast<uintptr_t>(new_stack);
  // Before memory is installed both members are 0, so no stack matches. A stack pointer starts one
  // past the stack's last byte, hence the inclusive upper bound and the test of top - 1. For a
  // base of 0x1000000 and a top of 0x1008000 the stack is 0x8000 bytes.
  if (top > installed_base_ && top <= installed_base_ + installed_length_ && memory_.isRam(installed_base_, 1) &&
      memory_.isRam(top - 1, 1)) {
    auto base = static_cast<uint32_t>(installed_base_);
    report_.memory_stack = StackUse{base, static_cast<uint32_t>(top - base), 0};
    std::memset(reinterpret_cast<void *>(uintptr_t{base}), kStackFill, top - base);
    memory_.guardMemoryStack(base);
  }
  board_switch_stack(entry, context1, context2, context3, new_stack);
}

void Board::farJumpToLongMode(uint16_t code_selector, uint16_t data_selector, uint32_t entry_point, uint32_t argument) {
  // The stack stays where it is; the call rounds it down.
  uint64_t stack = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) & ~uint64_t{0xF};
  // The board checks the jump; the DXE core it then calls is firmware again.
  enterBoard();
  // The stack value was rounded down to 16 bytes above, so 0x12F8 would be checked as 0x12F0.
  report_.landing = inspectLongModeJump(cpu_, memory_, code_selector, data_selector, entry_point, argument, stack);
  if (!report_.landing->refused.empty()) halt(BootEnd::kLongModeRefused);
  // The DXE core's file is the one its image was loaded from.
  uint64_t file = 0;
  for (const DebugEvent &event : report_.debug_events) {
    PEI_DEBUG_IMAGE_LOADED loaded;
    if (event.event != PEI_DEBUG_EVENT_IMAGE_LOADED || event.data.size() < sizeof(loaded)) continue;
    std::memcpy(&loaded, event.data.data(), sizeof(loaded));
    // The last matching event wins, and file stays 0 if no loaded image has this entry point.
    if (loaded.EntryPoint == entry_point) file = loaded.FileHandle;
  }
  breakBeforeEntry(file, entry_point);
  // Balances the enterBoard above by hand, because the processor time of the DXE core must count
  // as the firmware's.
  leaveBoard();
  uint64_t rsp = 0;
  uint64_t result = board_call_long_mode_entry(entry_point, argument, &rsp);
  report_.landing->rsp = rsp;
  report_.landing->returned = true;
  report_.landing->return_value = result;
  halt(BootEnd::kHandedOff);
}

EFI_SEC_PEI_HAND_OFF *Board::prepareSecPage(uint32_t boot_volume, uint64_t boot_volume_size, uint32_t pei_temp_ram_base,
                                            uint32_t pei_temp_ram_size) {
  // SEC runs PEI in flat 32-bit protected mode with the caches on.
  cpu_.cr0 = kCr0Pe | kCr0Et;
  cpu_.idtr = {kIdtLimit, kIdtBase};
  auto *hand_off = reinterpret_cast<EFI_SEC_PEI_HAND_OFF *>(uintptr_t{kHandOffAddress});
  *hand_off = {};
  hand_off->DataSize = sizeof(EFI_SEC_PEI_HAND_OFF);
  hand_off->BootFirmwareVolumeBase = reinterpret_cast<void *>(uintptr_t{boot_volume});
  hand_off->BootFirmwareVolumeSize = boot_volume_size;
  hand_off->TemporaryRamBase = reinterpret_cast<void *>(uintptr_t{kTempRamBase});
  hand_off->TemporaryRamSize = kTempRamSize;
  hand_off->PeiTemporaryRamBase = reinterpret_cast<void *>(uintptr_t{pei_temp_ram_base});
  hand_off->PeiTemporaryRamSize = pei_temp_ram_size;
  hand_off->StackBase = reinterpret_cast<void *>(uintptr_t{kStackBase});
  hand_off->StackSize = kStackSize;
  return hand_off;
}

void Board::forgetRecords() {
  report_.debug_events.clear();
  report_.cmos_writes.clear();
  events_.clear();
  bus_.clearTrace();
}

BareCore Board::prepareBareCore(const SecLayout &layout) {
  EFI_SEC_PEI_HAND_OFF *hand_off =
      prepareSecPage(layout.boot_volume, layout.boot_volume_size, layout.pei_temp_ram_base, layout.pei_temp_ram_size);
  auto *core = reinterpret_cast<PEI_CORE_PRIVATE *>(uintptr_t{kBareCoreAddress});
  PeiInitializeCoreRecord(core, hand_off);
  return {core, hand_off};
}

void Board::secStartup(const BootOptions &options) {
  uint32_t volume = options.boot_volume.value_or(kFlashBase);
  // The boot volume reaches to the end of flash.
  EFI_SEC_PEI_HAND_OFF *hand_off =
      prepareSecPage(volume, kFlashBase + uint64_t{kFlashSize} - volume, kPeiTempRamBase, kPeiTempRamSize);
  report_.hand_off = *hand_off;
  CoreEntryPoint entry = options.core_entry ? options.core_entry : PeiCoreEntryPoint;
  entry(hand_off, options.sec_ppis);
}

// The stack grows down, so the fill bytes still intact are counted up from its base. If 0xC00 of
// 0x1000 bytes are intact, 0x400 were used. Bytes that were reserved but not written at the deep
// end do not count.
uint32_t Board::stackHighWater(uint32_t base, uint32_t size) {
  const uint8_t *stack = reinterpret_cast<const uint8_t *>(uintptr_t{base});
  uint32_t untouched = 0;
  while (untouched < size && stack[untouched] == kStackFill) untouched++;
  return size - untouched;
}

BootReport Board::boot(const BootOptions &options) {
  if (options.power_cycle) {
    powerCycle();
    // Must follow powerCycle, which clears the volatile memory and would wipe the garbage.
    if (options.garbage_seed) memory_.fillWithGarbage(*options.garbage_seed);
    if (options.watch_writes) memory_.watchWrites(*options.watch_writes);
  } else {
    // RAM keeps its bytes across a reset with the power on; what the
    // sanitizer marked on the last boot's stacks is no longer true.
    memory_.forgetStackPoison();
    bus_.resetDevices();
  }
  cpu_.reset(options.processor);
  cpu_.features = options.cpu;
  entry_break_ = options.entry_break;
  keep_temporary_ram_ = options.keep_temporary_ram;
  BootReport report =
      runAsFirmware([this, &options] { secStartup(options); }, options.limits, options.stop_at_debug_event);
  entry_break_ = nullptr;
  keep_temporary_ram_ = false;
  return report;
}

// Runs a host call under the same traps, on a stack of its own. The boot's report is set aside and
// put back afterwards, so the call's records land in a separate report. The port limit of 0 leaves
// accesses unbounded.
BootReport Board::inspect(const std::function<void()> &call, double cpu_seconds) {
  constexpr size_t kInspectionStack = 1u << 20;
  if (inspection_stack_.empty()) inspection_stack_.resize(kInspectionStack);
  BootReport boot = std::move(report_);
  report_ = {};
  report_.limits = {cpu_seconds, 0};
  trap_.arm(onFault, onTimeLimit);
  // An exception cannot unwind across the stack switch: it is carried over.
  std::exception_ptr thrown;
  context_.run(inspection_stack_.data(), inspection_stack_.size(), [this, &call, &thrown, cpu_seconds] {
    trap_.enterFirmware(cpu_seconds);
    try {
      call();
    } catch (...) {
      thrown = std::current_exception();
    }
    trap_.leaveFirmware();
  });
  trap_.disarm();
#if defined(PEI_SANITIZE)
  // A call the trap ended never unwound its frames.
  if (report_.end != BootEnd::kReturned)
    ASAN_UNPOISON_MEMORY_REGION(inspection_stack_.data(), inspection_stack_.size());
#endif
  BootReport inspection = std::move(report_);
  report_ = std::move(boot);
  // Rethrown once the trap is disarmed and the boot's report is back, so the caller catches it
  // with the board in order.
  if (thrown) std::rethrow_exception(thrown);
  return inspection;
}

BootReport Board::runAsFirmware(const std::function<void()> &routine, const BootLimits &limits,
                                std::optional<uint32_t> stop_at_debug_event) {
  report_ = {};
  report_.stack_size = kStackSize;
  report_.limits = limits;
  // Forgets the memory of the last boot, whose range could otherwise make switchStack fill and
  // guard a stack there.
  installed_base_ = installed_length_ = 0;
  report_.stop_at_debug_event = stop_at_debug_event;
  events_.clear();
  // The pattern that stackHighWater looks for; it must be laid down before the firmware uses the
  // stack.
  std::memset(reinterpret_cast<void *>(uintptr_t{kStackBase}), kStackFill, kStackSize);

  // Only what runs on the firmware's stack is the firmware's.
  trap_.arm(onFault, onTimeLimit);
  context_.run(reinterpret_cast<void *>(uintptr_t{kStackBase}), kStackSize, [this, &routine, &limits] {
    trap_.enterFirmware(limits.cpu_seconds);
    routine();
    trap_.leaveFirmware();
  });
  trap_.disarm();
  // Whatever the firmware did with it, the board and the tools read it.
  memory_.giveBackTemporaryRam();
  if (report_.fault) memory_.forgetStackPoison();

  report_.post_codes = post_codes_.codes();
  report_.events = events_.events();
  for (const BoardEvent &event : report_.events) {
    if (event.kind == EventKind::kSerialByte) report_.serial_text.push_back(static_cast<char>(event.value));
    if (event.kind == EventKind::kCheckpoint) report_.checkpoints.push_back(event.value);
  }
  // Reads the stack itself, so it must wait until the temporary RAM has been given back.
  report_.stack_used = stackHighWater(kStackBase, kStackSize);
  if (report_.memory_stack) {
    report_.memory_stack->used = stackHighWater(report_.memory_stack->base, report_.memory_stack->size);
  }
  memory_.dropMemoryStackGuard();
  IdtRegister idtr = cpu_.idtr;
  uint32_t slot = 0;
  // On IA-32, PEI keeps its services pointer in the four bytes just below the interrupt table: for
  // a base of 0x2000 it is read from 0x1FFC. A base under 4 has no such slot and reports 0.
  if (idtr.base >= 4) std::memcpy(&slot, reinterpret_cast<const void *>(uintptr_t{idtr.base} - 4), sizeof(slot));
  report_.services_pointer = slot;
  return report_;
}

}  // namespace board
