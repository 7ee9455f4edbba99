// A layout of volumes and scripted PEIMs for the differential dispatch
// fuzzer: read from the fuzzer's bytes, written back as bytes for seeds,
// and built into a flash image of scripted PEIM files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "image/ffs_file.h"
#include "peims/script_format.h"

namespace fuzz {

inline constexpr uint32_t kLayoutMaxVolumes = SAMPLE_SCRIPT_VOLUMES;
inline constexpr uint32_t kLayoutMaxPeims = 64;
// Where the volumes lie in flash, the boot volume first; each may fill 1 MiB.
inline constexpr uint32_t kLayoutVolumeBase[kLayoutMaxVolumes] = {0xFFF00000, 0xFFE00000, 0xFFD00000, 0xFFC00000};

using ScriptAction = SAMPLE_SCRIPT_ACTION;

// One step of a dependency expression; PUSH and the two GUID opcodes name
// a PPI by its number.
struct DepexStep {
  enum Kind : uint8_t { kPush, kAnd, kOr, kNot, kTrue, kFalse, kBefore, kAfter, kSor, kEnd, kKinds } kind;
  uint8_t ppi = 0;
};

struct Depex {
  std::vector<DepexStep> steps;
  bool end = true;  // an END follows the steps
};

struct LayoutPeim {
  std::optional<Depex> depex;       // no depex section without one
  std::vector<ScriptAction> first;  // its first start
  std::vector<ScriptAction> later;  // every start after that
};

struct LayoutVolume {
  std::vector<LayoutPeim> peims;
  // SEC announces it with a volume-info PPI in its PPI list; the boot volume
  // needs no announcement.
  bool announced_by_sec = false;
  // Positions (into peims, possibly past its end: a name no PEIM has) that
  // the a priori file lists, in its order.
  std::optional<std::vector<uint8_t>> apriori;
  // The a priori file after the PEIMs rather than before them.
  bool apriori_last = false;
};

struct Layout {
  std::vector<LayoutVolume> volumes;  // the first is the boot volume
};

// The name of the file of PEIM `peim` in volume `volume`.
EFI_GUID peimName(uint32_t volume, uint32_t peim);
// Which PEIM a file name names, or nullopt for a name of no PEIM.
std::optional<std::pair<uint32_t, uint32_t>> peimOfName(const EFI_GUID &name);

// Reads a layout from any bytes: every input is one, and what runs out
// reads as zeros. Actions are kept within the PPI database's room and name
// only volumes that exist, so that what the core does is what the model
// knows about.
Layout readLayout(const uint8_t *data, size_t size);
// The bytes readLayout reads back as the same layout.
image::Bytes writeLayout(const Layout &layout);

// The byte code of a depex, as its section holds it.
image::Bytes depexBytes(const Depex &depex);

// Builds layouts into flash images: the boot volume holds the PEI_CORE file
// first; every PEIM file holds its depex, the scripted module's image and
// its script. The module and the core's file are made ready once, and one
// buffer holds every image, as a fuzzer builds thousands a second.
class LayoutBuilder {
 public:
  explicit LayoutBuilder(const std::string &module_dir);
  // The part from the lowest volume up to 4 GiB, valid until the next call.
  image::ByteView flash(const Layout &layout) const;

 private:
  image::Bytes scripted_te_;
  // Its image already rebased for its place at the start of the boot volume.
  image::FfsFile core_file_;
  mutable image::Bytes flash_;
  mutable std::vector<std::pair<size_t, size_t>> placed_;  // [offset, size) in flash_ of the last image
};

}  // namespace fuzz
