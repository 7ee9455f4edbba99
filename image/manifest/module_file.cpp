#include "image/manifest/module_file.h"

#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "image/depex.h"
#include "image/pe_layout.h"
#include "image/section.h"
#include "image/te_converter.h"

namespace image {

namespace {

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

FfsFile moduleFile(const ModuleSpec &spec, std::vector<ModuleFile> &modules, const ImagePreparation &prepare,
                   std::vector<Bytes> extra_sections) {
  Bytes pe = readFile(spec.image_path);
  if (prepare) prepare(pe);
  Bytes in_place = executeInPlaceLayout(pe);
  std::vector<Bytes> sections;
  if (!spec.depex.empty()) sections.push_back(peiDepexSection(assembleDepex(spec.depex)));
  Bytes code = spec.form == ModuleForm::kTe ? teSection(convertToTe(in_place)) : pe32Section(in_place);
  sections.push_back(compressed(spec.compression, code));
  sections.push_back(userInterfaceSection(std::u16string(spec.name.begin(), spec.name.end())));
  for (Bytes &extra : extra_sections) sections.push_back(std::move(extra));
  modules.push_back(
      {spec.file, spec.name, spec.image_path, spec.debug_path.empty() ? spec.image_path : spec.debug_path});
  const bool runs_in_place = spec.compression == VolumeCompression::kNone;
  return {.name = spec.file,
          .type = spec.type,
          .body = sectionStream(sections),
          .image_alignment = spec.alignment.value_or(runs_in_place ? kInPlaceAlignment : 0),
          .rebase = spec.rebase};
}

}  // namespace image
