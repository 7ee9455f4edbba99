#include "image/manifest/volume_manifest.h"

#include <filesystem>

#include "image/depex.h"
#include "image/ffs_file.h"
#include "image/flash_layout_file.h"
#include "image/manifest/module_file.h"
#include "image/section.h"
#include "image/volume_image.h"

namespace image::manifest {

namespace {

struct FileTypeName {
  std::string_view name;
  uint8_t type;
};

// Also supplies the list of known types in fileType's error, so a new row needs no other change
// there.
constexpr FileTypeName kFileTypes[] = {
    {"raw", EFI_FV_FILETYPE_RAW},
    {"freeform", EFI_FV_FILETYPE_FREEFORM},
    {"pei_core", EFI_FV_FILETYPE_PEI_CORE},
    {"dxe_core", EFI_FV_FILETYPE_DXE_CORE},
    {"peim", EFI_FV_FILETYPE_PEIM},
    {"driver", EFI_FV_FILETYPE_DRIVER},
    {"combined_peim_driver", EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER},
    {"firmware_volume_image", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
};

const std::vector<std::string_view> kVolumeFields = {"name", "size", "block_size", "file"};
const std::vector<std::string_view> kFileFields = {"guid",      "type",   "module", "elf",     "image",
                                                   "debug",     "form",   "ui",     "depex",   "compression",
                                                   "alignment", "rebase", "volume", "apriori", "layout"};

class VolumeReader {
 public:
  VolumeReader(ManifestReader &reader, const std::vector<FLASH_LAYOUT_ENTRY> &layout)
      : reader_(reader), layout_(layout) {}

  // placement_fields are extra names the caller has read itself, such as the address of a
  // top-level volume. They are accepted here but not used.
  Volume volume(const toml::table &row, const std::vector<std::string_view> &placement_fields) {
    std::vector<std::string_view> known = kVolumeFields;
    known.insert(known.end(), placement_fields.begin(), placement_fields.end());
    reader_.onlyFields(row, known);
    Volume volume;
    if (const toml::node *name = row.get("name")) volume.name = reader_.guid(*name);
    if (const toml::node *size = row.get("size")) volume.length = reader_.number(*size, 0xFFFFFFFF);
    volume.block_size = static_cast<uint32_t>(reader_.number(row, "block_size", 0xFFFFFFFF, volume.block_size));
    // The loop variable hides the method file, hence this->.
    for (const toml::table *file : reader_.tables(row, "file")) volume.files.push_back(this->file(*file));
    return volume;
  }

 private:
  uint8_t fileType(const toml::node &node) const {
    std::string name = reader_.text(node);
    for (const FileTypeName &type : kFileTypes) {
      if (type.name == name) return type.type;
    }
    std::string known;
    for (const FileTypeName &type : kFileTypes) known += (known.empty() ? "" : ", ") + std::string(type.name);
    // fail throws, so no return is needed after it.
    reader_.fail(node.source(), "file type \"" + name + "\" is none of " + known);
  }

  VolumeCompression compression(const toml::table &row) const {
    const toml::node *node = row.get("compression");
    if (node == nullptr) return VolumeCompression::kNone;
    // Same order as the words given to choice: "lzma" is index 2, kLzma.
    constexpr VolumeCompression kinds[] = {VolumeCompression::kNone, VolumeCompression::kStandard,
                                           VolumeCompression::kLzma};
    return kinds[reader_.choice(*node, {"none", "standard", "lzma"})];
  }

  // The volume a file carries, built on its own: it lies wherever the
  // file's section does, so its images keep their bases.
  Bytes nestedVolume(const toml::table &row) {
    // The caller has to check that the row has a volume, as the pointer is used unchecked.
    const toml::node &node = *row.get("volume");
    // No placement fields are passed, so an address in a nested volume is refused as unknown.
    Volume inner = volume(reader_.table(node), {});
    return reader_.at(node, "volume", [&] { return buildVolume(inner); });
  }

  // Files with a fixed name and content: no other field but these.
  void onlyThese(const toml::table &row, std::string_view kind) const {
    for (const auto &[key, node] : row) {
      if (key.str() != kind)
        reader_.fail(key.source(), "a " + std::string(kind) + " file takes no \"" + std::string(key.str()) + "\"");
    }
  }

  FfsFile file(const toml::table &row) {
    reader_.onlyFields(row, kFileFields);
    if (const toml::node *apriori = row.get("apriori")) {
      onlyThese(row, "apriori");
      std::vector<EFI_GUID> order;
      for (const toml::node &guid : reader_.array(*apriori)) order.push_back(reader_.guid(guid));
      return aprioriFile(order);
    }
    if (const toml::node *layout = row.get("layout")) {
      onlyThese(row, "layout");
      if (!reader_.flag(*layout)) reader_.fail(layout->source(), "a layout file is asked for with layout = true");
      if (layout_.empty()) reader_.fail(layout->source(), "a layout file needs the manifest's [[layout]] entries");
      return reader_.at(*layout, "layout", [&] { return flashLayoutFile(layout_); });
    }
    const EFI_GUID name = reader_.guid(reader_.field(row, "guid"));
    const toml::node &type_node = reader_.field(row, "type");
    const uint8_t type = fileType(type_node);
    if (moduleNode(row) != nullptr) return module(row, name, type);
    for (std::string_view only_modules : {"debug", "form", "ui", "depex", "alignment", "rebase"}) {
      if (const toml::node *node = row.get(only_modules)) {
        reader_.fail(node->source(),
                     "\"" + std::string(only_modules) + "\" belongs to a module file (module, elf or image)");
      }
    }
    if (row.get("volume") == nullptr) {
      reader_.fail(row.source(), "a file holds a module (module, elf or image) or a volume");
    }
    if (type != EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      reader_.fail(type_node.source(), "a file holding a volume has type \"firmware_volume_image\"");
    }
    Bytes inner = nestedVolume(row);
    return reader_.at(row, "volume", [&] { return volumeImageFile(name, inner, compression(row)); });
  }

  // The field that gives a module's image: module (a built module by name),
  // elf (a built program by name, converted to PE32) or image (a file).
  static const toml::node *moduleNode(const toml::table &row) {
    for (const char *field : {"module", "elf", "image"}) {
      if (const toml::node *node = row.get(field)) return node;
    }
    return nullptr;
  }

  ModuleDescription moduleSource(const toml::table &row) const {
    const toml::node *module = row.get("module");
    const toml::node *elf = row.get("elf");
    const toml::node *image = row.get("image");
    if ((module != nullptr) + (elf != nullptr) + (image != nullptr) > 1) {
      reader_.fail(moduleNode(row)->source(), "give a module's image as module, elf or image, one of them");
    }
    ModuleDescription described;
    if (module != nullptr) {
      described.image_path = reader_.modulePath(*module, "module", ".efi");
      const std::string debug = described.image_path.substr(0, described.image_path.size() - 4) + ".debug.efi";
      described.debug_path = std::filesystem::is_regular_file(debug) ? debug : described.image_path;
    } else if (elf != nullptr) {
      // The program keeps its symbols: it is its own debug file.
      described.image_path = reader_.modulePath(*elf, "elf", ".elf");
      described.from_elf = true;
    } else {
      described.image_path = reader_.path(*image);
      if (!std::filesystem::is_regular_file(described.image_path)) {
        reader_.fail(image->source(), "image: no module file " + described.image_path);
      }
    }
    if (const toml::node *debug = row.get("debug")) described.debug_path = reader_.path(*debug);
    return described;
  }

  FfsFile module(const toml::table &row, const EFI_GUID &name, uint8_t type) {
    ModuleDescription described = moduleSource(row);
    described.file = name;
    described.type = type;
    described.name = reader_.text(reader_.field(row, "ui"));
    if (const toml::node *form = row.get("form")) {
      described.form = reader_.choice(*form, {"te", "pe32"}) == 0 ? ModuleForm::kTe : ModuleForm::kPe32;
    }
    described.compression = compression(row);
    if (const toml::node *alignment = row.get("alignment")) {
      uint64_t value = reader_.number(*alignment, 0x1000000);
      if ((value & (value - 1)) != 0) reader_.fail(alignment->source(), "an alignment is 0 or a power of two");
      described.alignment = static_cast<uint32_t>(value);
    }
    described.rebase = reader_.flag(row, "rebase", described.rebase);
    std::vector<Bytes> extra;
    if (row.get("volume") != nullptr) extra.push_back(firmwareVolumeImageSection(nestedVolume(row)));
    const toml::node *depex = row.get("depex");
    if (depex != nullptr) described.depex = reader_.text(*depex);
    // A depex that does not assemble, or that the core could never find
    // true, is the likeliest fault here: name it.
    if (depex != nullptr) {
      reader_.at(*depex, "depex", [&] {
        std::string fault = peiDepexFault(assembleDepex(described.depex));
        if (!fault.empty()) throw ImageError(fault);
        return 0;
      });
    }
    return reader_.at(*moduleNode(row), described.name, [&] {
      return moduleFile(described, reader_.modules(), reader_.options().prepare_image, std::move(extra));
    });
  }

  ManifestReader &reader_;
  const std::vector<FLASH_LAYOUT_ENTRY> &layout_;
};

}  // namespace

// The reader object lives for this one call; what has to last, the module list, is kept in the
// ManifestReader.
Volume readVolume(ManifestReader &reader, const toml::table &row, const std::vector<FLASH_LAYOUT_ENTRY> &layout,
                  const std::vector<std::string_view> &placement_fields) {
  return VolumeReader(reader, layout).volume(row, placement_fields);
}

}  // namespace image::manifest
