/*
 * Turns fuzzer bytes into a Layout, a Layout back into bytes, and a Layout into a flash image of
 * volumes. readLayout folds raw bytes into valid ranges, and writeLayout must emit fields in
 * exactly the order they are read, or seeds stop meaning the same layout. peimName and peimOfName
 * tie a file in flash to its volume and position. LayoutBuilder prepares the module and the core
 * once; its flash method then reuses one mutable buffer, so a call overwrites the previous image
 * and a builder must not be shared between threads without locking.
 */
#include "fuzz/reference/dispatch_layout.h"

#include <cstring>

#include "image/flash.h"
#include "image/pe_layout.h"
#include "image/reader.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "image/volume.h"
#include "peims/sample_guids.h"
#include "pi_firmware_volume.h"
#include "scenarios/demo_image.h"

namespace fuzz {

namespace {

constexpr uint32_t kNameData1 = 0x5C1217F0;
constexpr uint32_t kMaxAprioriNames = 15;
constexpr uint32_t kMaxFirstActions = 4;
constexpr uint32_t kMaxLaterActions = 2;
constexpr uint32_t kMaxDepexSteps = 15;
// A priori positions beyond the PEIMs name files that are not there.
constexpr uint32_t kAprioriPositions = kLayoutMaxPeims + 16;
// Slots of the PPI database the scripts may fill. The core, SEC and the
// hook lists take about 40 of the 128; a script that would go past this
// loses its last actions, so that the database never fills up (what a full
// one does the model does not know).
constexpr uint32_t kScriptSlots = 72;

const EFI_GUID kPpis[SAMPLE_SCRIPT_PPIS] = SAMPLE_SCRIPT_PPI_GUIDS;
const EFI_GUID kScriptSectionGuid = SAMPLE_SCRIPT_SECTION_GUID;

// Bytes read in order; what runs out reads as zeros.
class ByteReader {
 public:
  ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t take() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// Slots an action can take in the database: a PPI, a notification and the
// PPI it installs.
uint32_t slotsOf(const ScriptAction &action) {
  switch (action.Op) {
    case SAMPLE_SCRIPT_INSTALL:
    case SAMPLE_SCRIPT_ANNOUNCE: return 1;
    case SAMPLE_SCRIPT_NOTIFY: return 2;
    default: return 0;
  }
}

// An action as the reader keeps it: every field within what its operation
// names, so that writing it back gives the same bytes.
ScriptAction normalAction(const uint8_t raw[4], uint32_t volumes) {
  // Folds the first byte onto six consecutive operation numbers: 13 % 6 is 1, the operation after
  // INSTALL. writeLayout subtracts INSTALL again.
  ScriptAction action{static_cast<uint8_t>(SAMPLE_SCRIPT_INSTALL + raw[0] % 6), raw[1], raw[2], 0};
  switch (action.Op) {
    case SAMPLE_SCRIPT_INSTALL:
      action = {action.Op, static_cast<uint8_t>(raw[1] % SAMPLE_SCRIPT_OWN_PPIS), 0, 0};
      break;
    case SAMPLE_SCRIPT_REINSTALL:
      action = {action.Op, static_cast<uint8_t>(raw[1] % SAMPLE_SCRIPT_PPIS),
                static_cast<uint8_t>(raw[2] % SAMPLE_SCRIPT_OWN_PPIS), 0};
      break;
    // The volume count is at least 1, so the modulo is defined and the action names a volume of
    // this layout.
    case SAMPLE_SCRIPT_ANNOUNCE: action = {action.Op, static_cast<uint8_t>(raw[1] % volumes), 0, 0}; break;
    case SAMPLE_SCRIPT_NOTIFY:
      action = {action.Op, static_cast<uint8_t>(raw[1] % SAMPLE_SCRIPT_PPIS),
                static_cast<uint8_t>(raw[2] % SAMPLE_SCRIPT_OWN_PPIS),
                static_cast<uint8_t>(raw[3] & SAMPLE_SCRIPT_NOTIFY_DISPATCH)};
      break;
    default: action = {action.Op, 0, 0, 0}; break;
  }
  return action;
}

std::vector<ScriptAction> readActions(ByteReader &in, uint32_t count, uint32_t volumes, uint32_t &slots_left) {
  std::vector<ScriptAction> actions;
  for (uint32_t i = 0; i < count; i++) {
    // A braced list is evaluated left to right, so the bytes arrive in input order. All four are
    // consumed even if the action is then dropped, which keeps the following ones aligned.
    uint8_t raw[4] = {in.take(), in.take(), in.take(), in.take()};
    ScriptAction action = normalAction(raw, volumes);
    // A PEIM starts at most twice, so each of its actions may run twice.
    uint32_t slots = 2 * slotsOf(action);
    // Skips this action but goes on, as a cheaper one may still fit: with 2 slots left a
    // notification, costing 4, is dropped while a later install, costing 2, is kept. The budget is
    // shared by the whole layout.
    if (slots > slots_left) continue;
    slots_left -= slots;
    actions.push_back(action);
  }
  return actions;
}

// The head byte 0 means no depex. Otherwise the low four bits count the steps and bit 7 leaves out
// the END: 0x83 is three steps without END, 0x40 an empty expression with one.
std::optional<Depex> readDepex(ByteReader &in) {
  uint8_t head = in.take();
  if (head == 0) return std::nullopt;
  Depex depex;
  depex.end = (head & 0x80) == 0;
  uint32_t steps = head & 0x0F;
  for (uint32_t i = 0; i < steps; i++) {
    uint8_t raw = in.take();
    // One byte holds both fields: 27 gives kind 7, kAfter, and the quotient 2 is reduced to a PPI
    // number. The number is kept even for kinds that ignore it.
    depex.steps.push_back({static_cast<DepexStep::Kind>(raw % DepexStep::kKinds),
                           static_cast<uint8_t>(raw / DepexStep::kKinds % SAMPLE_SCRIPT_PPIS)});
  }
  return depex;
}

}  // namespace

EFI_GUID peimName(uint32_t volume, uint32_t peim) {
  return EFI_GUID{
      kNameData1, static_cast<UINT16>(volume), static_cast<UINT16>(peim), {0x8C, 0x33, 0, 0, 0, 0, 0, 0xF0}};
}

// Takes the two numbers from the name, rebuilds the full name from them and compares all 16 bytes,
// so a foreign GUID fails on the fixed fields. It does not check that the layout has such a PEIM.
std::optional<std::pair<uint32_t, uint32_t>> peimOfName(const EFI_GUID &name) {
  EFI_GUID expected = peimName(name.Data2, name.Data3);
  if (std::memcmp(&expected, &name, sizeof(name)) != 0) return std::nullopt;
  return std::make_pair(uint32_t{name.Data2}, uint32_t{name.Data3});
}

Layout readLayout(const uint8_t *data, size_t size) {
  ByteReader in(data, size);
  Layout layout;
  const uint32_t volumes = 1 + in.take() % kLayoutMaxVolumes;
  uint32_t slots_left = kScriptSlots;
  for (uint32_t v = 0; v < volumes; v++) {
    LayoutVolume volume;
    uint8_t flags = in.take();
    volume.announced_by_sec = v != 0 && (flags & 0x01) != 0;
    volume.apriori_last = (flags & 0x04) != 0;
    const uint32_t peims = 1 + in.take() % kLayoutMaxPeims;
    // A set bit with a count of 0 gives an a priori file without names, which is distinct from
    // having no file.
    if ((flags & 0x02) != 0) {
      std::vector<uint8_t> names(in.take() % (kMaxAprioriNames + 1));
      for (uint8_t &name : names) name = static_cast<uint8_t>(in.take() % kAprioriPositions);
      volume.apriori = std::move(names);
    }
    for (uint32_t p = 0; p < peims; p++) {
      LayoutPeim peim;
      peim.depex = readDepex(in);
      uint8_t counts = in.take();
      // The low nibble counts the first actions and the high one the later: 0x47 gives 7 % 5 = 2
      // and 4 % 3 = 1. Fewer may remain once the slots run out.
      peim.first = readActions(in, (counts & 0x0F) % (kMaxFirstActions + 1), volumes, slots_left);
      peim.later = readActions(in, (counts >> 4) % (kMaxLaterActions + 1), volumes, slots_left);
      volume.peims.push_back(std::move(peim));
    }
    layout.volumes.push_back(std::move(volume));
  }
  return layout;
}

image::Bytes writeLayout(const Layout &layout) {
  image::Bytes out;
  auto put = [&](uint32_t byte) { out.push_back(static_cast<uint8_t>(byte)); };
  auto putActions = [&](const std::vector<ScriptAction> &actions) {
    for (const ScriptAction &action : actions) {
      put(action.Op - SAMPLE_SCRIPT_INSTALL);
      put(action.Ppi);
      put(action.Other);
      put(action.Flags);
    }
  };
  // Counts of volumes and PEIMs are stored less one, so the layout needs at least one volume, and
  // each volume at least one PEIM.
  put(static_cast<uint32_t>(layout.volumes.size() - 1));
  for (const LayoutVolume &volume : layout.volumes) {
    put((volume.announced_by_sec ? 0x01 : 0) | (volume.apriori ? 0x02 : 0) | (volume.apriori_last ? 0x04 : 0));
    put(static_cast<uint32_t>(volume.peims.size() - 1));
    if (volume.apriori) {
      put(static_cast<uint32_t>(volume.apriori->size()));
      for (uint8_t name : *volume.apriori) put(name);
    }
    for (const LayoutPeim &peim : volume.peims) {
      if (!peim.depex) {
        put(0);
      } else {
        // 0x40 keeps an empty expression with its END apart from none.
        put(0x40 | (peim.depex->end ? 0 : 0x80) | static_cast<uint32_t>(peim.depex->steps.size()));
        // The inverse of the split in readDepex. For a layout that was read, the sum is no larger
        // than the original byte, so it fits.
        for (const DepexStep &step : peim.depex->steps) put(step.kind + DepexStep::kKinds * step.ppi);
      }
      // These are the actions that were kept. Read again, they cost the same slots in the same
      // order, so none is dropped the second time.
      put(static_cast<uint32_t>(peim.first.size() | peim.later.size() << 4));
      putActions(peim.first);
      putActions(peim.later);
    }
  }
  return out;
}

image::Bytes depexBytes(const Depex &depex) {
  // Indexed by DepexStep::Kind, so the order must follow the enum.
  static constexpr uint8_t kOpcodes[DepexStep::kKinds] = {EFI_DEP_PUSH, EFI_DEP_AND,   EFI_DEP_OR,     EFI_DEP_NOT,
                                                          EFI_DEP_TRUE, EFI_DEP_FALSE, EFI_DEP_BEFORE, EFI_DEP_AFTER,
                                                          EFI_DEP_SOR,  EFI_DEP_END};
  image::Bytes bytes;
  for (const DepexStep &step : depex.steps) {
    bytes.push_back(kOpcodes[step.kind]);
    // These opcodes are followed by a 16-byte GUID, the others stand alone: a push, a NOT and the
    // END make 17 + 1 + 1 = 19 bytes.
    if (step.kind == DepexStep::kPush || step.kind == DepexStep::kBefore || step.kind == DepexStep::kAfter) {
      const auto *guid = reinterpret_cast<const uint8_t *>(&kPpis[step.ppi]);
      bytes.insert(bytes.end(), guid, guid + sizeof(EFI_GUID));
    }
  }
  // This END comes on top of any kEnd among the steps, which may stand in the middle with more
  // opcodes after it.
  if (depex.end) bytes.push_back(EFI_DEP_END);
  return bytes;
}

LayoutBuilder::LayoutBuilder(const std::string &module_dir)
    : flash_(image::kFlashTop - kLayoutVolumeBase[kLayoutMaxVolumes - 1], 0xFF) {
  scripted_te_ = image::convertToTe(image::executeInPlaceLayout(image::readFile(module_dir + "/scripted.efi")));
  std::vector<image::ModuleFile> modules;
  core_file_ = scenarios::moduleFile({SAMPLE_PEI_CORE_FILE_GUID, "pei_core_stub", "PeiCore", EFI_FV_FILETYPE_PEI_CORE,
                                      scenarios::Form::kPe32, nullptr},
                                     module_dir, modules);
  // The core's file comes first in every boot volume, so it lands where it
  // lands here: its rebased body serves every layout.
  image::Volume alone;
  alone.files.push_back(core_file_);
  image::Bytes built = image::buildVolume(alone, kLayoutVolumeBase[0]);
  for (const image::FileInfo &file : image::readVolume(built).files) {
    if (file.type != EFI_FV_FILETYPE_PEI_CORE) continue;
    auto body = built.begin() + static_cast<ptrdiff_t>(file.offset + sizeof(EFI_FFS_FILE_HEADER));
    core_file_.body.assign(body, body + static_cast<ptrdiff_t>(file.size - sizeof(EFI_FFS_FILE_HEADER)));
    // The body copied above is already rebased for this address, so later volume builds must leave
    // it as it is.
    core_file_.rebase = false;
  }
}

image::ByteView LayoutBuilder::flash(const Layout &layout) const {
  const uint64_t base = image::kFlashTop - flash_.size();
  // Erases just the ranges the last image used, which is cheaper than refilling the whole buffer
  // and leaves no old bytes behind a smaller volume.
  for (const auto &[offset, size] : placed_) {
    std::fill_n(flash_.begin() + static_cast<ptrdiff_t>(offset), size, 0xFF);
  }
  placed_.clear();
  for (uint32_t v = 0; v < layout.volumes.size(); v++) {
    const LayoutVolume &described = layout.volumes[v];
    SAMPLE_SCRIPT header{};
    for (uint32_t i = 0; i < kLayoutMaxVolumes; i++) {
      // Gives the scripts the address for each volume number; numbers past the layout's volumes
      // get 0.
      header.Volumes[i] = i < layout.volumes.size() ? kLayoutVolumeBase[i] : 0;
    }
    image::Volume volume;
    // Must stay the first file, ahead of an a priori file too, or the core would lie at another
    // address than the one it was rebased for.
    if (v == 0) volume.files.push_back(core_file_);
    image::FfsFile apriori;
    if (described.apriori) {
      std::vector<EFI_GUID> names;
      for (uint8_t position : *described.apriori) names.push_back(peimName(v, position));
      apriori = image::aprioriFile(names);
      if (!described.apriori_last) volume.files.push_back(apriori);
    }
    for (uint32_t p = 0; p < described.peims.size(); p++) {
      const LayoutPeim &peim = described.peims[p];
      header.FirstCount = static_cast<uint8_t>(peim.first.size());
      header.LaterCount = static_cast<uint8_t>(peim.later.size());
      image::Bytes script(reinterpret_cast<const uint8_t *>(&header),
                          reinterpret_cast<const uint8_t *>(&header) + sizeof(header));
      // The first actions come straight after the header and the later ones follow; just the two
      // counts in the header mark where one list ends.
      for (const auto *list : {&peim.first, &peim.later}) {
        for (const ScriptAction &action : *list) {
          const auto *bytes = reinterpret_cast<const uint8_t *>(&action);
          script.insert(script.end(), bytes, bytes + sizeof(action));
        }
      }
      std::vector<image::Bytes> sections;
      if (peim.depex) sections.push_back(image::peiDepexSection(depexBytes(*peim.depex)));
      sections.push_back(image::teSection(scripted_te_));
      sections.push_back(image::freeformSubtypeSection(kScriptSectionGuid, script));
      // The module needs no relocation: its image runs wherever it lies.
      volume.files.push_back({.name = peimName(v, p),
                              .type = EFI_FV_FILETYPE_PEIM,
                              .body = image::sectionStream(sections),
                              .image_alignment = image::kInPlaceAlignment,
                              .rebase = false});
    }
    if (described.apriori && described.apriori_last) volume.files.push_back(apriori);
    image::Bytes built = image::buildVolume(volume, kLayoutVolumeBase[v]);
    const size_t offset = kLayoutVolumeBase[v] - base;
    // Checked before the copy. A volume must end within the buffer and, apart from the boot volume
    // at the top, below the volume before it: volume 1 has 0xFFF00000 - 0xFFE00000 = 1 MiB.
    if (built.size() > flash_.size() - offset ||
        (v != 0 && built.size() > kLayoutVolumeBase[v - 1] - kLayoutVolumeBase[v])) {
      throw image::ImageError("the layout's volume " + std::to_string(v) + " does not fit its place");
    }
    std::copy(built.begin(), built.end(), flash_.begin() + static_cast<ptrdiff_t>(offset));
    // Recorded as soon as a volume is copied, so that if a later one throws, the next call still
    // erases those already placed.
    placed_.emplace_back(offset, built.size());
  }
  return flash_;
}

}  // namespace fuzz
