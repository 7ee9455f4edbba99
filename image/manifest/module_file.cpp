#include "image/manifest/module_file.h"

#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "image/depex.h"
#include "image/elf_to_pe32.h"
#include "image/pe_layout.h"
#include "image/section.h"
#include "image/te_converter.h"

namespace image {

namespace {

// Wraps the section stream in a compressed section; with kNone it comes back unchanged.
Bytes compressed(VolumeCompression compression, const Bytes &stream) {
  switch (compression) {
    case VolumeCompression::kStandard:
      return compressedSection(EFI_STANDARD_COMPRESSION, stream, compress::standardEncoder());
    case VolumeCompression::kLzma:
      return compressedSection(EFI_CUSTOMIZED_COMPRESSION, stream, compress::lzmaEncoder());
    case VolumeCompression::kNone: break;
  }
  return stream;
}

}  // namespace

FfsFile moduleFile(const ModuleDescription &described, std::vector<ModuleFile> &modules,
                   const ImagePreparation &prepare, std::vector<Bytes> extra_sections) {
  Bytes pe = described.from_elf ? convertElfToPe32(readFile(described.image_path)) : readFile(described.image_path);
  if (prepare) prepare(pe);
  Bytes in_place = executeInPlaceLayout(pe);
  std::vector<Bytes> sections;
  if (!described.depex.empty()) sections.push_back(peiDepexSection(assembleDepex(described.depex)));
  Bytes code = described.form == ModuleForm::kTe ? teSection(convertToTe(in_place)) : pe32Section(in_place);
  sections.push_back(compressed(described.compression, code));
  sections.push_back(userInterfaceSection(std::u16string(described.name.begin(), described.name.end())));
  for (Bytes &extra : extra_sections) sections.push_back(std::move(extra));
  modules.push_back({described.file, described.name, described.image_path,
                     described.debug_path.empty() ? described.image_path : described.debug_path});
  const bool runs_in_place = described.compression == VolumeCompression::kNone;
  return {.name = described.file,
          .type = described.type,
          .body = sectionStream(sections),
          .image_alignment = described.alignment.value_or(runs_in_place ? kInPlaceAlignment : 0),
          .rebase = described.rebase};
}

}  // namespace image
