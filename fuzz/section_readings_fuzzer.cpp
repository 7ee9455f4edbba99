// libFuzzer harness: one file body read by both readers, the firmware's
// FfsFindSectionData and the image tools' readSections with the search the
// firmware makes (findSectionAsFirmware). Both expand compression sections
// with the firmware's decoders and one GUID-defined encoding the same way;
// before memory the firmware has no decompress PPI, after it it has. For
// every section type the core asks for, both must find the same section
// or none: same type, size and data, and in the file's own stream the same
// offset.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/section.h"
#include "decompress/decompress.h"
#include "fuzz/support/fuzz_core.h"
#include "fuzz/support/guarded_bytes.h"
#include "image/reader.h"
#include "pi_firmware_volume.h"
#include "ppi/decompress.h"
#include "ppi/guided_section_extraction.h"
#include "tools/peisim/model/firmware_decoder.h"

namespace {

constexpr size_t kMaxBody = 1u << 20;
// Expansions beyond this, together, could exhaust the harness's memory on
// the firmware's side only; such inputs are not compared.
constexpr uint64_t kMaxExpanded = 512u << 10;
constexpr EFI_GUID kDecompressGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
// The encoding both sides expand; the seeds use it.
constexpr EFI_GUID kHarnessEncoding = {0xF0221A3B, 0x5C1E, 0x4A77, {0x8E, 0x20, 0x6D, 0x54, 0x1B, 0x90, 0x33, 0xC2}};
constexpr uint32_t kHeader = sizeof(EFI_COMMON_SECTION_HEADER);

void require(bool holds) {
  if (!holds) __builtin_trap();
}

std::vector<std::unique_ptr<std::vector<uint8_t>>> gExpanded;

// The data after DataOffset is the inner stream: the firmware's PPI hands
// out a copy, the tools' decoder the same bytes.
std::optional<std::vector<uint8_t>> harnessExtract(const uint8_t *section) {
  uint32_t total = EFI_SIZE24(section);
  uint16_t data_offset = 0;
  std::memcpy(&data_offset, section + offsetof(EFI_GUID_DEFINED_SECTION, DataOffset), sizeof(data_offset));
  if (data_offset < sizeof(EFI_GUID_DEFINED_SECTION) || data_offset > total) return std::nullopt;
  return std::vector<uint8_t>(section + data_offset, section + total);
}

EFI_STATUS EFIAPI CopyingExtract(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *, const void *section, void **buffer,
                                 UINTN *size, UINT32 *authentication) {
  std::optional<std::vector<uint8_t>> inner = harnessExtract(static_cast<const uint8_t *>(section));
  if (!inner) return EFI_VOLUME_CORRUPTED;
  // An empty stream still has an address: a PPI that answers success with
  // no buffer has expanded nothing, to the firmware.
  inner->reserve(1);
  gExpanded.push_back(std::make_unique<std::vector<uint8_t>>(std::move(*inner)));
  *buffer = gExpanded.back()->data();
  *size = gExpanded.back()->size();
  *authentication = 0;
  return EFI_SUCCESS;
}
const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI kExtraction = {CopyingExtract};

// The tools' options as peisim sets them, with the harness's encoding, and
// a note when an input expands to more than the harness compares.
image::ReadOptions toolOptions(bool &too_big) {
  static const image::ReadOptions firmware = peisim::firmwareReadOptions();
  image::ReadOptions options;
  auto expanded = std::make_shared<uint64_t>(0);
  options.decompress = [&too_big, expanded](uint8_t type, image::ByteView encoded,
                                            uint32_t length) -> std::optional<image::Bytes> {
    DECOMPRESS_GET_INFO get_info = nullptr;
    DECOMPRESS_DECOMPRESS decompress = nullptr;
    UINT32 destination = 0, scratch = 0;
    if (SelectDecompressor(type, &get_info, &decompress) &&
        get_info(encoded.data(), static_cast<UINT32>(encoded.size()), &destination, &scratch) == EFI_SUCCESS) {
      *expanded += destination;
      if (*expanded > kMaxExpanded) too_big = true;
    }
    if (too_big) return std::nullopt;
    return firmware.decompress(type, encoded, length);
  };
  options.extract_guided = [](const EFI_GUID &definition, image::ByteView section) -> std::optional<image::Bytes> {
    if (std::memcmp(&definition, &kHarnessEncoding, sizeof(EFI_GUID)) != 0) return std::nullopt;
    return harnessExtract(section.data());
  };
  return options;
}

void compare(const uint8_t *data, size_t size, bool with_memory) {
  bool too_big = false;
  const image::ReadOptions options = toolOptions(too_big);
  const std::vector<image::SectionInfo> sections = image::readSections(image::ByteView(data, size), options);
  if (too_big) return;

  fuzz::FuzzCore core(with_memory);
  if (with_memory) core.installPpi(kDecompressGuid, &gDecompressPpi);
  core.installPpi(kHarnessEncoding, &kExtraction);
  gExpanded.clear();
  std::vector<uint8_t> bytes = fuzz::peimFile(data, size);
  fuzz::BoardBytes file(fuzz::kInputAddress, bytes.data(), bytes.size());
  const uint8_t *body = file.data() + sizeof(EFI_FFS_FILE_HEADER);

  for (unsigned search :
       {EFI_SECTION_TE, EFI_SECTION_PE32, EFI_SECTION_PEI_DEPEX, EFI_SECTION_RAW, EFI_SECTION_FIRMWARE_VOLUME_IMAGE,
        EFI_SECTION_GUID_DEFINED, EFI_SECTION_COMPRESSION, EFI_SECTION_USER_INTERFACE}) {
    auto type = static_cast<EFI_SECTION_TYPE>(search);
    const image::SectionInfo *listed = image::findSectionAsFirmware(sections, type, with_memory);
    void *found = nullptr;
    EFI_STATUS status = PeiFfsFindSectionData(core.services(), type, file.data(), &found);
    require((status == EFI_SUCCESS) == (listed != nullptr));
    if (listed == nullptr) continue;
    const auto *at = static_cast<const uint8_t *>(found);
    const uint32_t length = PeiSectionDataSize(found);
    require(at[-1] == listed->type && length + kHeader == listed->size);
    // The tools keep the payload after the section's own headers: the tail.
    require(listed->data.size() <= length);
    require(listed->data.empty() ||
            std::memcmp(at + length - listed->data.size(), listed->data.data(), listed->data.size()) == 0);
    const uint8_t *header = at - kHeader;
    const bool in_file = header >= body && header < body + size;
    const bool top_level = listed >= sections.data() && listed < sections.data() + sections.size();
    if (top_level) require(in_file && static_cast<size_t>(header - body) == listed->offset);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxBody) return 0;
  compare(data, size, false);
  compare(data, size, true);
  return 0;
}
