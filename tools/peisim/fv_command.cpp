// peisim fv FLASH: the volumes of a flash image file, their files and the
// files' sections, as text or as one JSON object.
#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "image/bytes.h"
#include "image/compress/section_extract.h"
#include "image/flash.h"
#include "image/flash_layout_file.h"
#include "image/guid.h"
#include "image/reader.h"
#include "tools/peisim/commands.h"
#include "tools/peisim/firmware_decoder.h"
#include "tools/peisim/guid_names.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

// Filled by the option parser before runFv starts. An empty extract selects the listing; otherwise
// index 0 holds the file name and index 1 the directory, which runExtract reads without checking
// the count.
struct FvArguments {
  std::string flash;
  bool json = false;
  std::vector<std::string> extract;  // FILE-NAME DIR
};

// Unpadded upper-case hex, so 4096 gives 0x1000. The longest result is 2 prefix characters, 16
// digits and the terminator, 19 bytes, which fits the buffer.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The GUID text stays in the label even when a name is known, so the output can be searched by
// either.
std::string guidLabel(const EFI_GUID &guid) {
  auto name = guidName(guid);
  return name ? formatGuid(guid) + " (" + *name + ")" : formatGuid(guid);
}

// Declared ahead because the two converters call each other: a volume holds files with sections,
// and a section can hold volumes again.
ordered_json volumeToJson(const image::VolumeInfo &volume, uint64_t address);

// Converts one section and, by recursion, what lies inside it. Keys that depend on the section's
// type or content are left out when they do not apply, so a reader must test for them.
ordered_json sectionToJson(const image::SectionInfo &section) {
  ordered_json out;
  // A size of 0 together with an error means there is nothing else to describe, so the object has
  // the error as its only key. A section with a size keeps its other keys and gets its error added
  // at the end.
  if (section.size == 0 && !section.error.empty()) return ordered_json{{"error", section.error}};
  out["offset"] = section.offset;
  out["type"] = image::sectionTypeName(section.type);
  out["size"] = section.size;
  if (section.guid) {
    out["guid"] = formatGuid(*section.guid);
    if (auto name = guidName(*section.guid)) out["guid_name"] = *name;
  }
  if (section.type == EFI_SECTION_COMPRESSION) {
    out["compression_type"] = section.compression_type;
    out["uncompressed_length"] = section.uncompressed_length;
  }
  if (section.type == EFI_SECTION_GUID_DEFINED) {
    out["data_offset"] = section.data_offset;
    out["attributes"] = section.guid_attributes;
  }
  if (!section.text.empty()) out["text"] = section.text;
  // The "sections" key appears here only when there are children, while volumeToJson gives each
  // file the key even when its list is empty.
  if (!section.children.empty()) {
    ordered_json children = ordered_json::array();
    for (const auto &child : section.children) children.push_back(sectionToJson(child));
    out["sections"] = children;
  }
  // Nested volumes are not at a known address of their own here.
  for (const auto &volume : section.volumes) out["volume"] = volumeToJson(volume, 0);
  if (!section.error.empty()) out["error"] = section.error;
  return out;
}

// An address of 0 stands for "not known" and drops the "address" key, which is how sectionToJson
// calls it for nested volumes. runFv passes the flash base plus the volume's offset.
ordered_json volumeToJson(const image::VolumeInfo &volume, uint64_t address) {
  ordered_json out;
  if (address != 0) out["address"] = hex(address);
  out["offset"] = volume.offset;
  out["length"] = volume.length;
  out["file_system"] = formatGuid(volume.file_system);
  if (auto name = guidName(volume.file_system)) out["file_system_name"] = *name;
  out["attributes"] = hex(volume.attributes);
  out["erase_polarity"] = volume.erase_polarity ? 1 : 0;
  out["checksum_ok"] = volume.checksum_ok;
  if (volume.name) out["name"] = formatGuid(*volume.name);
  // Files are listed in the order in which the volume holds them. Damaged ones stay in the list,
  // marked by the two checksum flags and by an "error" key that is there only when the file has an
  // error.
  ordered_json files = ordered_json::array();
  for (const image::FileInfo &file : volume.files) {
    ordered_json entry;
    entry["offset"] = file.offset;
    entry["name"] = formatGuid(file.name);
    if (auto name = guidName(file.name)) entry["known_as"] = *name;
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
  // Unlike the "error" of a file or section, this key is written for each volume, with an empty
  // list when nothing is wrong.
  out["errors"] = volume.errors;
  return out;
}

// Declared ahead for the same mutual recursion as in the JSON converters, here with an indent that
// grows with the depth.
void sectionsToText(std::ostringstream &out, const std::vector<image::SectionInfo> &sections, int indent);

// The caller supplies the position as text: "at" and an address for a volume of the flash itself,
// "inside" for one nested in a section.
void volumeToText(std::ostringstream &out, const image::VolumeInfo &volume, std::string_view where, int indent) {
  std::string pad(indent, ' ');
  out << pad << "Volume " << where << ": length " << hex(volume.length) << ", " << guidLabel(volume.file_system)
      << ", erase polarity " << (volume.erase_polarity ? 1 : 0) << ", checksum "
      << (volume.checksum_ok ? "ok" : "WRONG") << "\n";
  if (volume.name) out << pad << "  name " << formatGuid(*volume.name) << "\n";
  for (const std::string &error : volume.errors) out << pad << "  error: " << error << "\n";
  for (const image::FileInfo &file : volume.files) {
    out << pad << "  File " << guidLabel(file.name) << " at " << hex(file.offset) << ": "
        << image::fileTypeName(file.type) << ", " << image::fileStateName(file.state) << ", size " << hex(file.size);
    if (!file.header_checksum_ok) out << ", header checksum WRONG";
    if (!file.data_checksum_ok) out << ", data checksum WRONG";
    out << "\n";
    if (!file.error.empty()) out << pad << "    error: " << file.error << "\n";
    // File lines start 2 columns in from the volume, so sections go 4 in. For a volume at column 0
    // that puts files at 2, their sections at 4 and child sections at 6.
    sectionsToText(out, file.sections, indent + 4);
  }
}

void sectionsToText(std::ostringstream &out, const std::vector<image::SectionInfo> &sections, int indent) {
  std::string pad(indent, ' ');
  for (const image::SectionInfo &section : sections) {
    // The same case as in sectionToJson: without a size there is no type or offset worth printing,
    // so the error takes the place of the section line.
    if (section.size == 0 && !section.error.empty()) {
      out << pad << "error: " << section.error << "\n";
      continue;
    }
    out << pad << "Section " << image::sectionTypeName(section.type) << " at " << hex(section.offset) << ", size "
        << hex(section.size);
    if (section.guid) out << ", " << guidLabel(*section.guid);
    // The conversion to int makes the stream print a number; a byte-sized integer would come out
    // as a character.
    if (section.type == EFI_SECTION_COMPRESSION) out << ", compression type " << int{section.compression_type};
    if (!section.text.empty()) out << ": " << section.text;
    out << "\n";
    if (!section.error.empty()) out << pad << "  error: " << section.error << "\n";
    sectionsToText(out, section.children, indent + 2);
    for (const auto &volume : section.volumes) volumeToText(out, volume, "inside", indent + 2);
  }
}

// Writes one file's sections into a directory, compressed ones expanded.
void runExtract(const FvArguments &arguments, const std::vector<image::VolumeInfo> &volumes) {
  // A name that comes back without a file is reported together with the flash path, before
  // anything is written to the directory.
  EFI_GUID name = image::parseGuid(arguments.extract[0]);
  const image::FileInfo *file = image::compress::findFileAnywhere(volumes, name);
  if (file == nullptr) throw image::ImageError(arguments.flash + ": no file " + arguments.extract[0]);
  // The files are written before any output, so if this throws, nothing has been printed that
  // claims success.
  auto written = image::compress::extractSections(file->sections, arguments.extract[1]);
  if (arguments.json) {
    ordered_json out;
    out["file"] = formatGuid(file->name);
    out["directory"] = arguments.extract[1];
    ordered_json paths = ordered_json::array();
    for (const auto &path : written) paths.push_back(path.string());
    out["written"] = paths;
    std::cout << out.dump(2) << "\n";
    return;
  }
  std::cout << "File " << guidLabel(file->name) << ": " << written.size() << " sections written\n";
  for (const auto &path : written) std::cout << "  " << path.string() << "\n";
}

// The layout tables the volumes carry (the boot volume's is the one the
// firmware reads), each entry with whether a volume begins at its address.
struct LayoutFound {
  // An absolute address, the flash base plus the volume's offset, so it can be compared with the
  // addresses in the table.
  uint64_t volume_address;
  image::FlashLayoutInfo layout;
};

// Looks at each volume in the given list and skips those without a table, so the result can be
// empty. Both layout printers then produce no entries.
std::vector<LayoutFound> findLayouts(const std::vector<image::VolumeInfo> &volumes, uint64_t base) {
  std::vector<LayoutFound> found;
  for (const image::VolumeInfo &volume : volumes) {
    // The layout is moved out of the optional, which is not used again. It may carry an error
    // beside its entries, and the printers show both.
    if (auto layout = image::findFlashLayout(volume)) found.push_back({base + volume.offset, std::move(*layout)});
  }
  return found;
}

// True only for an address where a volume starts, not for one within it. With a base of 0xFF000000
// and a volume at offset 0x200000, 0xFF200000 matches and 0xFF201000 does not.
bool volumeAt(const std::vector<image::VolumeInfo> &volumes, uint64_t base, uint64_t address) {
  return std::any_of(volumes.begin(), volumes.end(),
                     [&](const image::VolumeInfo &volume) { return base + volume.offset == address; });
}

// Joins the attribute names with commas. An entry for which no attribute name comes back reads
// "not published", so the text line never ends in a bare colon.
std::string attributeText(uint32_t attributes) {
  std::string text;
  for (const std::string &name : image::flashLayoutAttributeNames(attributes))
    text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "not published" : text;
}

// Addresses, offsets and attribute bits are written as hex strings, but "size" as a plain number.
// "volume_found" tells whether the entry's base is the start of one of the volumes found by
// scanning the flash.
ordered_json layoutsToJson(const std::vector<LayoutFound> &layouts, const std::vector<image::VolumeInfo> &volumes,
                           uint64_t base) {
  ordered_json out = ordered_json::array();
  for (const LayoutFound &found : layouts) {
    ordered_json entries = ordered_json::array();
    for (const FLASH_LAYOUT_ENTRY &entry : found.layout.entries) {
      entries.push_back({{"base", hex(entry.BaseAddress)},
                         {"size", entry.Size},
                         {"offset", hex(entry.Offset)},
                         {"attributes", hex(entry.Attributes)},
                         {"attribute_names", image::flashLayoutAttributeNames(entry.Attributes)},
                         {"volume_found", volumeAt(volumes, base, entry.BaseAddress)}});
    }
    ordered_json layout = {{"volume", hex(found.volume_address)}, {"entries", entries}};
    if (!found.layout.error.empty()) layout["error"] = found.layout.error;
    out.push_back(layout);
  }
  return out;
}

// The text form of the same check: an entry that matches a volume gets no remark, and only a
// mismatch is pointed out.
void layoutsToText(std::ostringstream &out, const std::vector<LayoutFound> &layouts,
                   const std::vector<image::VolumeInfo> &volumes, uint64_t base) {
  for (const LayoutFound &found : layouts) {
    out << "Flash layout in the volume at " << hex(found.volume_address) << ": " << found.layout.entries.size()
        << (found.layout.entries.size() == 1 ? " entry" : " entries") << "\n";
    if (!found.layout.error.empty()) out << "  error: " << found.layout.error << "\n";
    for (const FLASH_LAYOUT_ENTRY &entry : found.layout.entries) {
      out << "  " << hex(entry.BaseAddress) << ", size " << hex(entry.Size) << ": " << attributeText(entry.Attributes)
          << (volumeAt(volumes, base, entry.BaseAddress) ? "" : " (no volume there)") << "\n";
    }
  }
}

// Reads and checks the file, finds the volumes once and hands them to one of three outputs:
// extraction, JSON or text. Extraction is tested first, so with both options given the JSON flag
// only changes how the written paths are reported.
void runFv(const FvArguments &arguments) {
  image::Bytes flash = image::readFile(arguments.flash);
  // This must come before the base is computed: a size above kFlashTop would make the unsigned
  // subtraction wrap to a huge address.
  if (flash.empty() || flash.size() > image::kFlashTop) {
    throw image::ImageError(arguments.flash + ": not a flash image (" + std::to_string(flash.size()) + " bytes)");
  }
  // A 16 MiB file, for example, gives 0x100000000 - 0x1000000 = 0xFF000000, and offsets in the
  // file become addresses by adding this base.
  const uint64_t base = image::kFlashTop - flash.size();  // the part ends at 4 GiB
  // Compressed sections are expanded by the firmware's own decoders.
  std::vector<image::VolumeInfo> volumes = image::findVolumes(flash, firmwareReadOptions());
  if (!arguments.extract.empty()) {
    runExtract(arguments, volumes);
    return;
  }
  if (arguments.json) {
    ordered_json out;
    out["flash"] = arguments.flash;
    out["size"] = flash.size();
    out["base"] = hex(base);
    ordered_json list = ordered_json::array();
    for (const auto &volume : volumes) list.push_back(volumeToJson(volume, base + volume.offset));
    out["volumes"] = list;
    out["layouts"] = layoutsToJson(findLayouts(volumes, base), volumes, base);
    std::cout << out.dump(2) << "\n";
    return;
  }
  // The text is collected first and printed in one go, so an exception on the way leaves no
  // half-written listing on standard output.
  std::ostringstream out;
  out << "Flash " << arguments.flash << ": " << hex(flash.size()) << " bytes at " << hex(base) << ", " << volumes.size()
      << (volumes.size() == 1 ? " volume" : " volumes") << "\n";
  for (const auto &volume : volumes) volumeToText(out, volume, "at " + hex(base + volume.offset), 0);
  layoutsToText(out, findLayouts(volumes, base), volumes, base);
  std::cout << out.str();
}

}  // namespace

// The options store into the fields of the shared object, and the callback runs after this
// function has returned. The callback's own copy of the pointer keeps the object alive until then;
// a local FvArguments would leave the options with dangling references.
void addFvCommand(CLI::App &app) {
  auto arguments = std::make_shared<FvArguments>();
  CLI::App *command = app.add_subcommand("fv", "List the volumes, files and sections of a flash image file");
  command->add_option("FLASH", arguments->flash, "Flash image file; its last byte lies at 0xFFFFFFFF")->required();
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command
      ->add_option("--extract", arguments->extract,
                   "FILE-NAME DIR: write that file's sections into DIR, "
                   "compressed ones expanded")
      ->expected(2);
  // Errors (a missing or unreadable file) are thrown; main prints them and
  // exits with status 1.
  command->callback([arguments] { runFv(*arguments); });
}

}  // namespace peisim
