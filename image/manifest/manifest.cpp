#include "image/manifest/manifest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/flash.h"
#include "image/flash_layout.h"
#include "image/manifest/board_manifest.h"
#include "image/manifest/manifest_reader.h"
#include "image/manifest/store_manifest.h"
#include "image/manifest/volume_manifest.h"

namespace image {

namespace {

using manifest::ManifestReader;

struct AttributeName {
  std::string_view name;
  uint32_t bit;
};

// The error text in layoutAttributes spells these names out again, so a new entry has to be added
// there too.
constexpr AttributeName kLayoutAttributes[] = {
    {"pre-memory", FLASH_LAYOUT_ATTR_PRE_MEMORY},
    {"post-memory", FLASH_LAYOUT_ATTR_POST_MEMORY},
    {"dxe", FLASH_LAYOUT_ATTR_DXE},
    {"copy-to-ram", FLASH_LAYOUT_ATTR_COPY_TO_RAM},
    {"no-recovery", FLASH_LAYOUT_ATTR_NO_RECOVERY},
    {"nested", FLASH_LAYOUT_ATTR_NESTED_VOLUME},
};

// ORs the bits of the named attributes: an empty array gives 0, and naming one twice changes
// nothing.
uint32_t layoutAttributes(const ManifestReader &reader, const toml::node &node) {
  uint32_t bits = 0;
  for (const toml::node &element : reader.array(node)) {
    std::string name = reader.text(element);
    bool found = false;
    for (const AttributeName &attribute : kLayoutAttributes) {
      if (attribute.name == name) bits |= attribute.bit, found = true;
    }
    if (!found) {
      reader.fail(element.source(), "layout attribute \"" + name +
                                        "\" is none of pre-memory, post-memory, dxe, copy-to-ram, no-recovery, nested");
    }
  }
  return bits;
}

// Entries keep the manifest's order. They are made from the stated address and size before any
// volume is placed, so they don't depend on a volume's contents.
std::vector<FLASH_LAYOUT_ENTRY> readLayout(const ManifestReader &reader, const toml::table &root,
                                           const FlashImage &flash) {
  std::vector<FLASH_LAYOUT_ENTRY> entries;
  for (const toml::table *row : reader.tables(root, "layout")) {
    reader.onlyFields(*row, {"address", "size", "attributes"});
    uint64_t address = reader.number(reader.field(*row, "address"), 0xFFFFFFFF);
    uint64_t size = reader.number(reader.field(*row, "size"), 0x100000000);
    uint32_t attributes = 0;
    if (const toml::node *names = row->get("attributes")) attributes = layoutAttributes(reader, *names);
    entries.push_back(reader.at(*row, "layout", [&] { return flashLayoutEntry(flash, address, size, attributes); }));
  }
  return entries;
}

// Looks only at the volume's own files, not inside volumes nested in them.
bool holdsPeiCore(const Volume &volume) {
  for (const FfsFile &file : volume.files) {
    if (file.type == EFI_FV_FILETYPE_PEI_CORE) return true;
  }
  return false;
}

// Bytes placed as they are at a fixed address, such as code the processor
// starts in before any volume is read.
void placeBlob(const ManifestReader &reader, const toml::table &row, FlashImage &flash) {
  reader.onlyFields(row, {"address", "module", "image", "size"});
  const uint64_t address = reader.number(reader.field(row, "address"), 0xFFFFFFFF);
  const toml::node *module = row.get("module");
  const toml::node *image = row.get("image");
  if ((module == nullptr) == (image == nullptr)) {
    reader.fail(row.source(), "a blob's bytes come from module (a built one by name) or image (a file), one of them");
  }
  const std::string path = module != nullptr ? reader.modulePath(*module, "module", ".bin") : reader.path(*image);
  const toml::node &source = module != nullptr ? *module : *image;
  const Bytes bytes = reader.at(source, "blob", [&] { return readFile(path); });
  if (const toml::node *size = row.get("size")) {
    const uint64_t expected = reader.number(*size, 0x100000000);
    if (bytes.size() != expected) {
      reader.fail(source.source(), "blob: " + path + " holds " + std::to_string(bytes.size()) + " bytes, not the " +
                                       std::to_string(expected) + " its place has");
    }
  }
  reader.at(row, "blob", [&] {
    flash.place(address, bytes);
    return 0;
  });
}

std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError(path + ": cannot read the manifest");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ManifestImage composeManifest(const std::string &path, const ManifestOptions &options) {
  ManifestReader reader(path, std::filesystem::path(path).parent_path().string(), options);
  const toml::table root = reader.parse(readText(path));
  reader.onlyFields(root, {"flash", "board", "layout", "volume", "recovery", "nvram", "dvar", "blob"});

  uint64_t size = kBoardFlashSize;
  if (const toml::node *node = root.get("flash")) {
    const toml::table &part = reader.table(*node);
    reader.onlyFields(part, {"size", "architecture"});
    size = reader.number(reader.field(part, "size"), kFlashTop);
    if (size == 0) reader.fail(part.source(), "a flash part holds at least one byte");
    if (const toml::node *architecture = part.get("architecture")) reader.setArchitecture(*architecture);
  }
  FlashImage flash(static_cast<uint32_t>(size));
  const std::vector<FLASH_LAYOUT_ENTRY> layout = readLayout(reader, root, flash);

  ManifestImage out;
  for (const toml::table *row : reader.tables(root, "volume")) {
    const uint64_t address = reader.number(reader.field(*row, "address"), 0xFFFFFFFF);
    Volume volume = manifest::readVolume(reader, *row, layout, {"address"});
    if (options.edit_volume) options.edit_volume(address, volume, reader.modules());
    reader.at(*row, "volume", [&] { return flash.placeVolume(address, volume); });
    if (out.boot_volume == 0 && holdsPeiCore(volume)) out.boot_volume = address;
  }
  if (const toml::node *node = root.get("recovery")) {
    const toml::table &recovery = reader.table(*node);
    reader.onlyFields(recovery, {"volume"});
    const toml::node &volume_node = reader.field(recovery, "volume");
    // The medium's modules are the flash's own again: debuggers know them already.
    const size_t known_modules = reader.modules().size();
    Volume volume = manifest::readVolume(reader, reader.table(volume_node), layout);
    reader.modules().resize(known_modules);
    out.recovery_volume = reader.at(volume_node, "recovery", [&] { return buildVolume(volume); });
  }
  if (const toml::node *node = root.get("nvram")) manifest::placeNvram(reader, reader.table(*node), flash);
  if (const toml::node *node = root.get("dvar")) manifest::placeDvar(reader, reader.table(*node), flash);
  for (const toml::table *row : reader.tables(root, "blob")) placeBlob(reader, *row, flash);
  if (const toml::node *node = root.get("board")) out.board = manifest::readBoard(reader, reader.table(*node));
  out.flash = flash.bytes();
  out.modules = std::move(reader.modules());
  return out;
}

}  // namespace image
