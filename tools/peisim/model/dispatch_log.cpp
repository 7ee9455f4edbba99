/*
 * Rebuilds the story of a boot from the core's debug events in a single pass, then settles which
 * files never ran. debugRecord copies each record out of its event, and the small text functions
 * turn its numbers into words. While decoding, a stack pairs returns with starts, and maps
 * remember skips and refusals by file handle until a later event or the end of the pass decides
 * their meaning. The events must be in the order they happened, because loads, refusals and
 * returns are tied to what came before them.
 */
#include "tools/peisim/model/dispatch_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "core/debug_events.h"
#include "image/guid.h"
#include "image/reader.h"
#include "pi_firmware_volume.h"
#include "tools/peisim/model/field_values.h"
#include "tools/peisim/model/firmware_memory.h"

namespace peisim {

// Read from the memory the handle points at: flash, or permanent RAM for
// volumes copied or expanded there.
PeimName peimNameAt(uint64_t handle, const MachineFlash *flash) {
  // Each early exit returns what is known so far: a zero GUID when the header cannot be read, or
  // the GUID without a name when the file's size does not fit.
  PeimName name;
  auto readable = [&](uint64_t size) {
    if (flash != nullptr) {
      // Compares what is left instead of adding handle and size, which could overflow. With base
      // 0x1000 and 0x100 bytes, a handle of 0x10F0 leaves 0x10 bytes, so a request for 0x18 fails.
      return handle >= flash->base && handle - flash->base <= flash->bytes.size() &&
             size <= flash->bytes.size() - (handle - flash->base);
    }
    return readableMemory(handle, size);
  };
  if (!readable(sizeof(EFI_FFS_FILE_HEADER))) return name;
  const auto *header = flash != nullptr ? flash->bytes.data() + (handle - flash->base)
                                        : reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(handle));
  name.guid = image::loadGuid(header);
  uint32_t size = EFI_SIZE24(header + offsetof(EFI_FFS_FILE_HEADER, Size));
  // The size counts the header too, so this test keeps the length of body above zero before the
  // subtraction is made.
  if (size <= sizeof(EFI_FFS_FILE_HEADER) || !readable(size)) return name;
  image::ByteView body(header + sizeof(EFI_FFS_FILE_HEADER), size - sizeof(EFI_FFS_FILE_HEADER));
  std::vector<image::SectionInfo> sections = image::readSections(body);
  if (const image::SectionInfo *ui = image::findSection(sections, EFI_SECTION_USER_INTERFACE)) name.name = ui->text;
  return name;
}

std::string notStartedReasonText(uint32_t reason) {
  switch (reason) {
    case PEI_DEBUG_SKIP_DEPEX_FALSE: return "depex false";
    case PEI_DEBUG_SKIP_LOAD_FAILED: return "load failed";
    case PEI_DEBUG_SKIP_SECURITY: return "deferred by security";
    case PEI_DEBUG_SKIP_AUTHENTICATION: return "authentication state";
    case PEI_DEBUG_SKIP_NOT_IN_PLACE: return "cannot run in place";
    default: return "unknown";
  }
}

std::string refusedImageText(const PEI_DEBUG_IMAGE_REFUSED &refused) {
  std::string why = refused.Reason == PEI_DEBUG_REFUSED_ENTRY_NOT_IN_CODE ? " lies in no code section" : " was refused";
  return "entry point " + hexAddress(refused.EntryPoint) + why +
         ((refused.Flags & PEI_DEBUG_IMAGE_IN_PLACE) != 0 ? ", in place" : ", copied to memory");
}

// A kind with no case of its own reads as "dispatch".
std::string startKindText(uint32_t kind) {
  switch (kind) {
    case PEI_DEBUG_START_SHADOW_PASS: return "shadow";
    case PEI_DEBUG_START_SHADOW_NOW: return "shadow-now";
    case PEI_DEBUG_START_POST_MEMORY_CALLBACK: return "callback";
    default: return "dispatch";
  }
}

std::string hookListText(uint32_t list) {
  switch (list) {
    case PEI_HOOK_LIST_PRE_MEMORY: return "A";
    case PEI_HOOK_LIST_POST_MEMORY: return "B";
    default: return std::to_string(list);
  }
}

// Hooks whose error is an answer, not a fault: the capsule hook says "no
// update pending" with EFI_NOT_FOUND on every boot without a capsule.
static const char *hookResultByDesign(const std::string &name, uint32_t status) {
  struct ByDesign {
    const char *hook;
    uint32_t status;
    const char *meaning;
  };
  // Both the hook's name and the status must match, so another error from the same hook gets no
  // such meaning. The status is cast because events carry it in 32 bits. The meanings are string
  // literals, so a HookRun can keep the pointer.
  static constexpr ByDesign kByDesign[] = {
      {"CapsuleUpdateHook", static_cast<uint32_t>(EFI_NOT_FOUND), "no capsule update is pending"},
  };
  for (const ByDesign &known : kByDesign)
    if (name == known.hook && status == known.status) return known.meaning;
  return nullptr;
}

std::string coreStepText(uint32_t step) {
  switch (step) {
    case PEI_DEBUG_STEP_SEC_PPIS: return "install SEC's PPIs";
    case PEI_DEBUG_STEP_LOADED_IMAGE_PPI: return "install the loaded-image PPI";
    case PEI_DEBUG_STEP_SECURITY_NOTIFY: return "register the security notification";
    case PEI_DEBUG_STEP_VOLUME_NOTIFY: return "register the volume notification";
    case PEI_DEBUG_STEP_LOAD_FILE_PPI: return "install the LoadFile PPI";
    case PEI_DEBUG_STEP_PERMANENT_MEMORY_PPI: return "install the permanent-memory PPI";
    case PEI_DEBUG_STEP_LOAD_FILE_IN_MEMORY: return "point the LoadFile PPI at the copy in memory";
    default: return "step " + std::to_string(step);
  }
}

DispatchLog decodeDispatchLog(const std::vector<board::DebugEvent> &events,
                              const std::vector<image::ModuleFile> &modules, const DebugFileIndex *debug_files,
                              const MachineFlash *flash) {
  DispatchLog log;
  // A later skip of the same file replaces the earlier one, so the last reason is the one
  // reported.
  std::map<uint64_t, NotStarted> last_skip;
  std::map<uint64_t, uint64_t> refused;  // file handle: the entry point the loader refused
  std::set<uint64_t> started;
  // The map sorts by handle; this keeps the order in which files were first skipped.
  std::vector<uint64_t> skip_order;
  std::vector<size_t> open;  // starts not yet returned, innermost last
  for (size_t index = 0; index < events.size(); index++) {
    const board::DebugEvent &event = events[index];
    switch (event.event) {
      case PEI_DEBUG_EVENT_PASS_STARTED: {
        auto pass = debugRecord<PEI_DEBUG_PASS_STARTED>(event);
        bool resumed = pass && pass->Resumed != 0;
        // Pass, resumed pass, pass are numbered 1, 1, 2. A log that opens with a resumed pass
        // still starts at 1, and an event too short for its record counts as a new pass.
        if (!resumed || log.passes == 0) log.passes++;
        log.steps.push_back({DispatchStep::Kind::kPass, log.passes, resumed, 0, index});
        break;
      }
      case PEI_DEBUG_EVENT_PEIM_STARTED: {
        auto start = debugRecord<PEI_DEBUG_PEIM_STARTED>(event);
        if (!start) break;
        PeimStart entry{.file = start->FileHandle,
                        .peim = peimNameAt(start->FileHandle, flash),
                        .volume = start->VolumeBase,
                        .volume_index = start->FvIndex,
                        .pass = log.passes,
                        .entry = start->EntryPoint,
                        .image = start->ImageAddress,
                        .kind = startKindText(start->Kind),
                        .event = index};
        // Searches from the newest load back, since a file can be loaded more than once and this
        // start belongs to the latest. Without a load, in_place stays false.
        for (auto it = log.images.rbegin(); it != log.images.rend(); ++it) {
          if (it->file == start->FileHandle) {
            entry.in_place = it->in_place;
            break;
          }
        }
        started.insert(start->FileHandle);
        log.starts.push_back(entry);
        // Keeps an index, not a pointer, because a later push_back may move the starts.
        open.push_back(log.starts.size() - 1);
        log.steps.push_back({DispatchStep::Kind::kStart, log.passes, false, log.starts.size() - 1, index});
        break;
      }
      case PEI_DEBUG_EVENT_PEIM_RETURNED: {
        auto returned = debugRecord<PEI_DEBUG_PEIM_RETURNED>(event);
        // Only the innermost open start can take a return; one for another file is ignored, so its
        // status does not land on the wrong PEIM.
        if (!returned || open.empty() || log.starts[open.back()].file != returned->FileHandle) break;
        log.starts[open.back()].returned_status = returned->Status;
        log.starts[open.back()].end_event = index;
        open.pop_back();
        break;
      }
      case PEI_DEBUG_EVENT_PEIM_NOT_STARTED: {
        auto skip = debugRecord<PEI_DEBUG_PEIM_NOT_STARTED>(event);
        if (!skip) break;
        // Has to come before last_skip is written below, or the file would never enter skip_order.
        if (!last_skip.contains(skip->FileHandle)) skip_order.push_back(skip->FileHandle);
        // The name stays empty here and is read after the loop, only for files that turn out never
        // to have started.
        NotStarted entry{skip->FileHandle,  {}, skip->VolumeBase, notStartedReasonText(skip->Reason), skip->Status,
                         skip->LoaderStatus};
        auto refusal = refused.find(skip->FileHandle);
        // The refusal comes in an event of its own, ahead of this one, and makes the general "load
        // failed" specific. Other reasons keep their text even if a refusal is on record.
        if (skip->Reason == PEI_DEBUG_SKIP_LOAD_FAILED && refusal != refused.end()) {
          entry.reason = "entry point outside code";
          entry.refused_entry = refusal->second;
        }
        last_skip[skip->FileHandle] = entry;
        break;
      }
      case PEI_DEBUG_EVENT_IMAGE_REFUSED: {
        if (auto refusal = debugRecord<PEI_DEBUG_IMAGE_REFUSED>(event)) {
          refused[refusal->FileHandle] = refusal->EntryPoint;
        }
        break;
      }
      case PEI_DEBUG_EVENT_IMAGE_LOADED: {
        auto loaded = debugRecord<PEI_DEBUG_IMAGE_LOADED>(event);
        if (!loaded) break;
        // A successful load cancels an earlier refusal, so a later failure of the same file is not
        // put down to it.
        refused.erase(loaded->FileHandle);
        LoadedImage image{index,
                          loaded->FileHandle,
                          peimNameAt(loaded->FileHandle, flash),
                          loaded->ImageAddress,
                          loaded->ImageSize,
                          loaded->EntryPoint,
                          loaded->CodeAddress,
                          (loaded->Flags & PEI_DEBUG_IMAGE_IN_PLACE) != 0,
                          (loaded->Flags & PEI_DEBUG_IMAGE_TE) != 0,
                          {},
                          {}};
        // The path follows the record, and its stated length is capped by the bytes present: with
        // 40 bytes left, a PathLength of 60 takes 40. debugRecord has made sure that the data is
        // at least as long as the record, so the subtraction cannot wrap.
        size_t path_length = std::min<size_t>(loaded->PathLength, event.data.size() - sizeof(*loaded));
        image.codeview_path.assign(reinterpret_cast<const char *>(event.data.data() + sizeof(*loaded)), path_length);
        const image::ByteView identity(loaded->Identity, sizeof(loaded->Identity));
        std::string manifest_debug;
        // The first module of this GUID with a non-empty debug path wins; one with an empty path
        // leaves the search open.
        for (const image::ModuleFile &module : modules) {
          if (manifest_debug.empty() && image::sameGuid(module.file, image.peim.guid))
            manifest_debug = module.debug_path;
        }
        // With no index given, an empty one stands in, so match can still try the manifest's path
        // and word the problem.
        static const DebugFileIndex kNoFolders;
        SymbolFile symbols =
            (debug_files ? *debug_files : kNoFolders).match(identity, manifest_debug, image.codeview_path);
        image.symbol_file = symbols.path;
        image.symbol_problem = symbols.problem;
        log.images.push_back(image);
        break;
      }
      case PEI_DEBUG_EVENT_MEMORY_SWITCH: {
        auto change = debugRecord<PEI_DEBUG_MEMORY_SWITCH>(event);
        if (!change) break;
        log.memory_switch = MemorySwitch{
            log.passes, index, change->NewStack, change->CoreEntry, change->CoreFile, change->LoadedCopy != 0};
        log.steps.push_back({DispatchStep::Kind::kSwitch, log.passes, false, 0, index});
        break;
      }
      case PEI_DEBUG_EVENT_HOOK_STARTED: {
        auto start = debugRecord<PEI_DEBUG_HOOK_STARTED>(event);
        if (!start) break;
        // Capped like the CodeView path above; the name is taken by length and needs no
        // terminator.
        size_t length = std::min<size_t>(start->NameLength, event.data.size() - sizeof(*start));
        const char *name = reinterpret_cast<const char *>(event.data.data() + sizeof(*start));
        log.hooks.push_back({.list = hookListText(start->List),
                             .position = start->Position,
                             .name = std::string(name, length),
                             .routine = start->Routine,
                             .event = index});
        break;
      }
      case PEI_DEBUG_EVENT_HOOK_RETURNED: {
        auto returned = debugRecord<PEI_DEBUG_HOOK_RETURNED>(event);
        // Hooks are paired without a stack: a return goes to the last hook started, and is dropped
        // if that one already has a status.
        if (!returned || log.hooks.empty() || log.hooks.back().returned_status) break;
        log.hooks.back().returned_status = returned->Status;
        log.hooks.back().end_event = index;
        log.hooks.back().by_design = hookResultByDesign(log.hooks.back().name, returned->Status);
        break;
      }
      case PEI_DEBUG_EVENT_CORE_STEP_FAILED:
        if (auto failed = debugRecord<PEI_DEBUG_CORE_STEP_FAILED>(event)) {
          log.core_step_failures.push_back({coreStepText(failed->Step), failed->Status, index});
        }
        break;
      case PEI_DEBUG_EVENT_DISPATCH_ENDED:
        log.ended = true;
        log.steps.push_back({DispatchStep::Kind::kEnd, log.passes, false, 0, index});
        break;
      default: break;
    }
  }
  for (uint64_t file : skip_order) {
    // A file skipped in pass 1 for a false depex and started in pass 2 did run, so it is left out.
    if (started.contains(file)) continue;
    NotStarted entry = last_skip[file];
    entry.peim = peimNameAt(file, flash);
    log.never_started.push_back(entry);
  }
  return log;
}

// Starts are stored in the order they began, so the last one without a status is the innermost.
// The pointer is good only while starts is left unchanged.
const PeimStart *DispatchLog::running() const {
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    if (!it->returned_status) return &*it;
  }
  return nullptr;
}

const HookRun *DispatchLog::runningHook() const {
  return !hooks.empty() && !hooks.back().returned_status ? &hooks.back() : nullptr;
}

std::string peimLabel(const PeimName &peim) {
  std::string guid = image::formatGuid(peim.guid);
  return peim.name.empty() ? guid : peim.name + " (" + guid + ")";
}

std::optional<std::string> addSymbolFileLine(const LoadedImage &image) {
  if (image.symbol_file.empty()) return std::nullopt;
  constexpr std::string_view kElf = ".elf";
  const std::string &file = image.symbol_file;
  // The two forms take different addresses. For an image at 0x800000 with its code at 0x801000, an
  // .elf file gets "-o 0x800000", which shifts all its sections, while another file gets 0x801000,
  // the address of its .text.
  if (file.size() > kElf.size() && file.compare(file.size() - kElf.size(), kElf.size(), kElf) == 0) {
    return "add-symbol-file " + file + " -o " + hexAddress(image.address);
  }
  return "add-symbol-file " + file + " " + hexAddress(image.code);
}

}  // namespace peisim
