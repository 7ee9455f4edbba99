// peisim fv [FLASH]: the volumes of a flash image (the demo image without
// one), the space each uses and has free, their files and the files'
// sections, and the flash layout tables, as text or as one JSON object.
#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "image/bytes.h"
#include "image/compress/section_extract.h"
#include "image/flash.h"
#include "image/flash_layout_file.h"
#include "image/guid.h"
#include "image/reader.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/model/firmware_decoder.h"
#include "tools/peisim/model/guid_names.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

struct FvArguments {
  std::string flash;
  bool json = false;
  std::vector<std::string> extract;  // FILE-NAME DIR
};

constexpr uint64_t kFileAlignment = 8;

// How a volume's bytes are spent. Pad files hold nothing: their bytes count
// as free, like the erased space after the last file.
struct VolumeSpace {
  uint64_t used = 0;
  uint64_t free = 0;
  uint64_t free_at_end = 0;  // after the last file, where a new file can go
};

VolumeSpace spaceOf(const image::VolumeInfo &volume) {
  uint64_t end = volume.first_file;
  uint64_t pad = 0;
  for (const image::FileInfo &file : volume.files) {
    uint64_t file_end = (file.offset + file.size + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
    end = std::max(end, file_end);
    if (file.type == EFI_FV_FILETYPE_FFS_PAD) pad += file_end - file.offset;
  }
  end = std::min(end, volume.length);
  VolumeSpace space;
  space.free_at_end = volume.length - end;
  space.free = space.free_at_end + std::min(pad, end);
  space.used = volume.length - space.free;
  return space;
}

// The user-interface name a file's sections give it, if any.
std::string uiName(const image::FileInfo &file) {
  const image::SectionInfo *ui = image::findSection(file.sections, EFI_SECTION_USER_INTERFACE);
  return ui != nullptr ? ui->text : std::string();
}

ordered_json volumeToJson(const image::VolumeInfo &volume, std::optional<uint64_t> address);

ordered_json sectionToJson(const image::SectionInfo &section) {
  if (section.size == 0 && !section.error.empty()) return ordered_json{{"error", section.error}};
  ordered_json out;
  out["offset"] = section.offset;
  out["type"] = image::sectionTypeName(section.type);
  out["size"] = section.size;
  if (section.guid) out["guid"] = guidJson(*section.guid);
  if (section.type == EFI_SECTION_COMPRESSION) {
    out["compression_type"] = section.compression_type;
    out["uncompressed_length"] = section.uncompressed_length;
  }
  if (section.type == EFI_SECTION_GUID_DEFINED) {
    out["data_offset"] = section.data_offset;
    out["attributes"] = section.guid_attributes;
  }
  if (!section.text.empty()) out["text"] = section.text;
  if (!section.children.empty()) {
    ordered_json children = ordered_json::array();
    for (const auto &child : section.children) children.push_back(sectionToJson(child));
    out["sections"] = children;
  }
  // Nested volumes have no address of their own in the flash.
  for (const auto &volume : section.volumes) out["volume"] = volumeToJson(volume, std::nullopt);
  if (!section.error.empty()) out["error"] = section.error;
  return out;
}

ordered_json volumeToJson(const image::VolumeInfo &volume, std::optional<uint64_t> address) {
  VolumeSpace space = spaceOf(volume);
  ordered_json out;
  out["address"] = address ? ordered_json(*address) : ordered_json(nullptr);
  out["offset"] = volume.offset;
  out["length"] = volume.length;
  out["used"] = space.used;
  out["free"] = space.free;
  out["free_at_end"] = space.free_at_end;
  out["header_length"] = volume.header_length;
  out["file_system"] = guidJson(volume.file_system);
  out["attributes"] = volume.attributes;
  out["erase_polarity"] = volume.erase_polarity ? 1 : 0;
  out["checksum_ok"] = volume.checksum_ok;
  out["name"] = volume.name ? guidJson(*volume.name) : ordered_json(nullptr);
  ordered_json files = ordered_json::array();
  for (const image::FileInfo &file : volume.files) {
    ordered_json entry;
    entry["offset"] = file.offset;
    entry["file"] = guidJson(file.name, uiName(file));
    entry["type"] = image::fileTypeName(file.type);
    entry["state"] = image::fileStateName(file.state);
    entry["size"] = file.size;
    entry["header_checksum_ok"] = file.header_checksum_ok;
    entry["data_checksum_ok"] = file.data_checksum_ok;
    ordered_json sections = ordered_json::array();
    for (const auto &section : file.sections) sections.push_back(sectionToJson(section));
    entry["sections"] = sections;
    if (!file.error.empty()) entry["error"] = file.error;
    files.push_back(entry);
  }
  out["files"] = files;
  out["errors"] = volume.errors;
  out["warnings"] = volume.warnings;
  return out;
}

struct NestedVolume {
  std::string where;
  const image::VolumeInfo *volume;
};

const TextTable::Column kFileColumns[] = {
    {"Offset"}, {"Size", TextTable::Align::kRight}, {"Type"}, {"State"}, {"Name or contents"}};

// Section rows under their file, indented by depth; nested volumes are
// collected for their own block.
void addSectionRows(TextTable &table, const std::vector<image::SectionInfo> &sections, int depth,
                    const std::string &file, std::vector<NestedVolume> &nested) {
  std::string indent(2 * depth, ' ');
  for (const image::SectionInfo &section : sections) {
    if (section.size == 0 && !section.error.empty()) {
      table.addRow({"", "", indent + "error", "", section.error});
      continue;
    }
    std::string contents = section.text;
    if (section.guid) contents = guidLabel(*section.guid);
    if (section.type == EFI_SECTION_COMPRESSION) {
      contents = "compression type " + std::to_string(section.compression_type) + ", " +
                 sizeText(section.uncompressed_length) + " expanded";
    }
    if (!section.error.empty()) contents += (contents.empty() ? "error: " : "; error: ") + section.error;
    table.addRow({"+" + hexValue(section.offset), sizeText(section.size), indent + image::sectionTypeName(section.type),
                  "", contents});
    addSectionRows(table, section.children, depth + 1, file, nested);
    for (const auto &volume : section.volumes) nested.push_back({"inside " + file, &volume});
  }
}

void volumeToText(std::string &out, const image::VolumeInfo &volume, const std::string &where) {
  VolumeSpace space = spaceOf(volume);
  out += "Volume " + where + ": " + guidLabel(volume.file_system) + ", checksum " +
         (volume.checksum_ok ? "ok" : "WRONG") + ", erase polarity " + (volume.erase_polarity ? "1" : "0") + "\n";
  out += "  length " + sizeText(volume.length) + ", used " + sizeText(space.used) + ", free " + sizeText(space.free) +
         ", " + sizeText(space.free_at_end) + " of it after the last file\n";
  if (volume.name) out += "  name " + formatGuid(*volume.name) + "\n";
  for (const std::string &error : volume.errors) out += "  error: " + error + "\n";
  for (const std::string &warning : volume.warnings) out += "  warning: " + warning + "\n";
  TextTable table({std::begin(kFileColumns), std::end(kFileColumns)});
  std::vector<NestedVolume> nested;
  for (const image::FileInfo &file : volume.files) {
    std::string name = guidLabel(file.name, uiName(file));
    std::string state = image::fileStateName(file.state);
    if (!file.header_checksum_ok) state += ", header checksum WRONG";
    if (!file.data_checksum_ok) state += ", data checksum WRONG";
    table.addRow({hexValue(file.offset), sizeText(file.size), image::fileTypeName(file.type), state, name});
    addSectionRows(table, file.sections, 1, name, nested);
    if (!file.error.empty()) table.addRow({"", "", "  error", "", file.error});
  }
  if (!table.empty()) out += table.render(2);
  for (const NestedVolume &inner : nested) {
    out += "\n";
    volumeToText(out, *inner.volume, inner.where);
  }
}

// Writes one file's sections into a directory, compressed ones expanded.
void runExtract(const FvArguments &arguments, const std::string &input, const std::vector<image::VolumeInfo> &volumes) {
  EFI_GUID name = image::parseGuid(arguments.extract[0]);
  const image::FileInfo *file = image::compress::findFileAnywhere(volumes, name);
  if (file == nullptr) throw image::ImageError(input + ": no file " + arguments.extract[0]);
  auto written = image::compress::extractSections(file->sections, arguments.extract[1]);
  if (arguments.json) {
    ordered_json out = jsonEnvelope("fv", input);
    out["file"] = guidJson(file->name, uiName(*file));
    out["directory"] = arguments.extract[1];
    ordered_json paths = ordered_json::array();
    for (const auto &path : written) paths.push_back(path.string());
    out["written"] = paths;
    std::cout << out.dump(2) << "\n";
    return;
  }
  std::cout << "File " << guidLabel(file->name, uiName(*file)) << ": " << written.size() << " sections written\n";
  for (const auto &path : written) std::cout << "  " << path.string() << "\n";
}

// The layout tables the volumes carry (the boot volume's is the one the
// firmware reads), each entry with whether a volume begins at its address.
struct LayoutFound {
  uint64_t volume_address;
  image::FlashLayoutInfo layout;
};

std::vector<LayoutFound> findLayouts(const std::vector<image::VolumeInfo> &volumes, uint64_t base) {
  std::vector<LayoutFound> found;
  for (const image::VolumeInfo &volume : volumes) {
    if (auto layout = image::findFlashLayout(volume)) found.push_back({base + volume.offset, std::move(*layout)});
  }
  return found;
}

bool volumeAt(const std::vector<image::VolumeInfo> &volumes, uint64_t base, uint64_t address) {
  return std::any_of(volumes.begin(), volumes.end(),
                     [&](const image::VolumeInfo &volume) { return base + volume.offset == address; });
}

std::string attributeText(uint32_t attributes) {
  std::string text;
  for (const std::string &name : image::flashLayoutAttributeNames(attributes)) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text.empty() ? "not published" : text;
}

ordered_json layoutsToJson(const std::vector<LayoutFound> &layouts, const std::vector<image::VolumeInfo> &volumes,
                           uint64_t base) {
  ordered_json out = ordered_json::array();
  for (const LayoutFound &found : layouts) {
    ordered_json entries = ordered_json::array();
    for (const FLASH_LAYOUT_ENTRY &entry : found.layout.entries) {
      entries.push_back({{"base", entry.BaseAddress},
                         {"size", entry.Size},
                         {"offset", entry.Offset},
                         {"attributes", entry.Attributes},
                         {"attribute_names", image::flashLayoutAttributeNames(entry.Attributes)},
                         {"volume_found", volumeAt(volumes, base, entry.BaseAddress)}});
    }
    ordered_json layout = {{"volume", found.volume_address}, {"entries", entries}};
    if (!found.layout.error.empty()) layout["error"] = found.layout.error;
    out.push_back(layout);
  }
  return out;
}

void layoutsToText(std::string &out, const std::vector<LayoutFound> &layouts,
                   const std::vector<image::VolumeInfo> &volumes, uint64_t base) {
  for (const LayoutFound &found : layouts) {
    out += "\nFlash layout in the volume at " + hexAddress(found.volume_address) + ": " +
           std::to_string(found.layout.entries.size()) + (found.layout.entries.size() == 1 ? " entry" : " entries") +
           "\n";
    if (!found.layout.error.empty()) out += "  error: " + found.layout.error + "\n";
    TextTable table({{"Base"}, {"Size", TextTable::Align::kRight}, {"Published"}, {"Volume there"}});
    for (const FLASH_LAYOUT_ENTRY &entry : found.layout.entries) {
      table.addRow({hexAddress(entry.BaseAddress), sizeText(entry.Size), attributeText(entry.Attributes),
                    volumeAt(volumes, base, entry.BaseAddress) ? "yes" : "no"});
    }
    if (!table.empty()) out += table.render(2);
  }
}

void runFv(const FvArguments &arguments) {
  FlashInput input = loadFlashInput(arguments.flash, FlashUse::kRead);
  const image::Bytes &flash = input.flash;
  const uint64_t base = image::kFlashTop - flash.size();  // the part ends at 4 GiB
  // Compressed sections are expanded by the firmware's own decoders.
  std::vector<image::VolumeInfo> volumes = image::findVolumes(flash, firmwareReadOptions());
  if (!arguments.extract.empty()) {
    runExtract(arguments, input.name, volumes);
    return;
  }
  if (arguments.json) {
    ordered_json out = jsonEnvelope("fv", input.name);
    out["size"] = flash.size();
    out["base"] = base;
    ordered_json list = ordered_json::array();
    for (const auto &volume : volumes) list.push_back(volumeToJson(volume, base + volume.offset));
    out["volumes"] = list;
    out["layouts"] = layoutsToJson(findLayouts(volumes, base), volumes, base);
    std::cout << out.dump(2) << "\n";
    return;
  }
  std::string out = "Flash " + input.name + ": " + sizeText(flash.size()) + " bytes at " + hexAddress(base) + ", " +
                    std::to_string(volumes.size()) + (volumes.size() == 1 ? " volume\n" : " volumes\n");
  for (const auto &volume : volumes) {
    out += "\n";
    volumeToText(out, volume, "at " + hexAddress(base + volume.offset));
  }
  layoutsToText(out, findLayouts(volumes, base), volumes, base);
  std::cout << out;
}

}  // namespace

CLI::App *addFvCommand(CLI::App &app) {
  auto arguments = std::make_shared<FvArguments>();
  CLI::App *command = app.add_subcommand(
      "fv", "List the volumes, their space, files and sections of a flash image (the demo image without one)");
  addFlashArgument(*command, arguments->flash);
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command
      ->add_option("--extract", arguments->extract,
                   "FILE-NAME DIR: write that file's sections into DIR, "
                   "compressed ones expanded")
      ->expected(2);
  // Errors (a missing or unreadable file) are thrown; main prints them and
  // exits with status 1.
  command->callback([arguments] { runFv(*arguments); });
  return command;
}

}  // namespace peisim
