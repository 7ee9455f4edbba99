/*
 * Renders the parsed volumes and layout tables of a flash image, once as nested JSON and once as
 * text tables. Files, sections and layout entries each become a Record that carries both the JSON
 * members and the table cells, so the two outputs share one source. In JSON a section's children
 * and volumes sit inside it, through a recursion from volumeJson to fileRecord to sectionRecord
 * and back. In text, addSectionRows flattens the sections into rows under their file and sets
 * nested volumes aside, and volumeText prints those after its table by calling itself.
 */
#include "tools/peisim/render/fv_view.h"

#include <optional>
#include <vector>

#include "image/guid.h"
#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

// Declared ahead because the recursion is mutual: sectionRecord needs volumeJson for the volumes a
// section holds, and volumeJson reaches sectionRecord through fileRecord.
ordered_json volumeJson(const image::VolumeInfo &volume, std::optional<uint64_t> address);

// A volume inside a file, shown in a block of its own after the table.
struct NestedVolume {
  // The words that follow "Volume" in the block's heading, "inside " and the label of the file
  // that holds it.
  std::string where;
  // Points into the FlashVolumes tree being rendered and owns nothing, so that tree must outlive
  // the list. volumeText uses the list up before it returns.
  const image::VolumeInfo *volume;
};

// Every row the table shows in the column of a file's name: a section's
// contents, an error.
const std::vector<RecordColumn> kFileColumns = {{"offset", "Offset"},
                                                {"size", "Size", TextTable::Align::kRight},
                                                {"type", "Type"},
                                                {"state", "State"},
                                                {"contents", "Name or contents"}};

// The message is added twice because "error" is the JSON member but not a column of the table; the
// "contents" text is what makes it visible there. Offset, size and state get no value.
Record errorRecord(const std::string &indent, const std::string &error) {
  Record record;
  record.add("error", error, error).text("type", indent + "error").text("contents", error);
  return record;
}

// A section, indented by its depth under its file; its children and the
// volumes it holds are members of its JSON.
Record sectionRecord(const image::SectionInfo &section, int depth) {
  // Two spaces for each level: depth 1 gives 2 spaces, depth 3 gives 6. Depth affects only the
  // text, never the JSON values.
  std::string indent(2 * depth, ' ');
  // A section with an error and no size has nothing else worth showing, so the error stands in for
  // the whole record. addSectionRows makes the same test and the two must stay in step.
  if (section.size == 0 && !section.error.empty()) return errorRecord(indent, section.error);
  Record record;
  record.add("offset", section.offset, "+" + hexValue(section.offset));
  record.add("type", image::sectionTypeName(section.type), indent + image::sectionTypeName(section.type));
  record.add("size", section.size, sizeText(section.size));
  // The cell is chosen in steps, later ones replacing earlier ones: the section's text, then its
  // GUID's label, then the compression summary. An error is appended at the end instead, so it
  // does not hide what the section is.
  std::string contents = section.text;
  if (section.guid) {
    record.json("guid", guidJson(*section.guid));
    contents = guidLabel(*section.guid);
  }
  if (section.type == EFI_SECTION_COMPRESSION) {
    record.json("compression_type", section.compression_type).json("uncompressed_length", section.uncompressed_length);
    contents = "compression type " + std::to_string(section.compression_type) + ", " +
               sizeText(section.uncompressed_length) + " expanded";
  }
  if (section.type == EFI_SECTION_GUID_DEFINED) {
    record.json("data_offset", section.data_offset).json("attributes", section.guid_attributes);
  }
  // Kept as a member of its own, since the GUID or compression summary may have taken its place in
  // the table cell.
  if (!section.text.empty()) record.json("text", section.text);
  if (!section.children.empty()) {
    // The children go into the JSON here, one level deeper. The text table gets their rows
    // separately from addSectionRows.
    ordered_json children = ordered_json::array();
    for (const auto &child : section.children) children.push_back(recordJson(sectionRecord(child, depth + 1)));
    record.json("sections", children);
  }
  // Nested volumes have no address of their own in the flash.
  for (const auto &volume : section.volumes) record.json("volume", volumeJson(volume, std::nullopt));
  if (!section.error.empty()) {
    record.json("error", section.error);
    // The separator depends on what is already there: an empty cell becomes "error: ..." and a
    // filled one "compression type 1, ...; error: ...".
    contents += (contents.empty() ? "error: " : "; error: ") + section.error;
  }
  record.text("contents", contents);
  return record;
}

Record fileRecord(const image::FileInfo &file) {
  Record record;
  record.add("offset", file.offset, hexValue(file.offset));
  // The same name goes out under two keys: "file" is the JSON member, "contents" the table column.
  record.json("file", guidJson(file.name, uiName(file))).text("contents", guidLabel(file.name, uiName(file)));
  record.add("type", image::fileTypeName(file.type), image::fileTypeName(file.type));
  // Only the table cell gains the checksum warnings, both of them if both fail. The JSON state
  // stays the bare name, with the two results as booleans beside it, so a program need not parse
  // the text.
  std::string state = image::fileStateName(file.state);
  if (!file.header_checksum_ok) state += ", header checksum WRONG";
  if (!file.data_checksum_ok) state += ", data checksum WRONG";
  record.add("state", image::fileStateName(file.state), state).add("size", file.size, sizeText(file.size));
  record.json("header_checksum_ok", file.header_checksum_ok).json("data_checksum_ok", file.data_checksum_ok);
  ordered_json sections = ordered_json::array();
  for (const auto &section : file.sections) sections.push_back(recordJson(sectionRecord(section, 1)));
  record.json("sections", sections);
  if (!file.error.empty()) record.json("error", file.error);
  return record;
}

// Passing no address gives a null "address" member, so the key is there for nested volumes too;
// "offset" is then the only position given.
ordered_json volumeJson(const image::VolumeInfo &volume, std::optional<uint64_t> address) {
  VolumeSpace space = spaceOf(volume);
  ordered_json out;
  // Both arms are wrapped in ordered_json because the conditional operator needs one common type
  // for a number and null.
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
  out["checksum_tested"] = volume.checksum_tested;
  out["name"] = volume.name ? guidJson(*volume.name) : ordered_json(nullptr);
  ordered_json files = ordered_json::array();
  for (const image::FileInfo &file : volume.files) files.push_back(recordJson(fileRecord(file)));
  out["files"] = files;
  out["errors"] = volume.errors;
  out["warnings"] = volume.warnings;
  return out;
}

// The rows of a file's sections, each after its parent; nested volumes are
// collected for their own block.
void addSectionRows(RecordTable &table, const std::vector<image::SectionInfo> &sections, int depth,
                    const std::string &file, std::vector<NestedVolume> &nested) {
  for (const image::SectionInfo &section : sections) {
    table.add(sectionRecord(section, depth));
    // sectionRecord turned this section into a bare error row, so nothing below it is shown.
    if (section.size == 0 && !section.error.empty()) continue;
    // Recursing right after the parent's row keeps the children directly beneath it, before the
    // next sibling.
    addSectionRows(table, section.children, depth + 1, file, nested);
    // The label is the file's, however deep in its sections the volume was found.
    for (const auto &volume : section.volumes) nested.push_back({"inside " + file, &volume});
  }
}

// Appends one volume's block to out: heading, space, messages, file table, then the blocks of the
// volumes nested in it.
void volumeText(std::string &out, const image::VolumeInfo &volume, const std::string &where) {
  VolumeSpace space = spaceOf(volume);
  // Whether the checksum was tested is asked first, so an untested volume reads "not tested"
  // whatever checksum_ok holds.
  out += "Volume " + where + ": " + guidLabel(volume.file_system) + ", checksum " +
         (!volume.checksum_tested ? "not tested"
          : volume.checksum_ok    ? "ok"
                                  : "WRONG") +
         ", erase polarity " + (volume.erase_polarity ? "1" : "0") + "\n";
  out += "  length " + sizeText(volume.length) + ", used " + sizeText(space.used) + ", free " + sizeText(space.free) +
         ", " + sizeText(space.free_at_end) + " of it after the last file\n";
  if (volume.name) out += "  name " + image::formatGuid(*volume.name) + "\n";
  for (const std::string &error : volume.errors) out += "  error: " + error + "\n";
  for (const std::string &warning : volume.warnings) out += "  warning: " + warning + "\n";
  RecordTable table(kFileColumns);
  std::vector<NestedVolume> nested;
  for (const image::FileInfo &file : volume.files) {
    table.add(fileRecord(file));
    addSectionRows(table, file.sections, 1, guidLabel(file.name, uiName(file)), nested);
    // fileRecord puts a file's error only in the JSON, so the table needs this extra row. It
    // follows the file's sections and is indented like the first level of them.
    if (!file.error.empty()) table.add(errorRecord("  ", file.error));
  }
  // A volume without files gets no table, not even the column headings.
  if (!table.empty()) out += table.render(2);
  // Each call has its own list, so a volume nested two deep is printed straight after the block of
  // the volume around it, before that one's siblings.
  for (const NestedVolume &inner : nested) {
    out += "\n";
    volumeText(out, *inner.volume, inner.where);
  }
}

// Joins the names with commas. Attributes that yield no name at all read "not published", which is
// what the "Published" column then shows.
std::string attributeText(uint32_t attributes) {
  std::string text;
  for (const std::string &name : image::flashLayoutAttributeNames(attributes)) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text.empty() ? "not published" : text;
}

std::vector<Record> layoutRecords(const LayoutFound &layout) {
  std::vector<Record> records;
  for (const LayoutEntry &found : layout.entries) {
    const FLASH_LAYOUT_ENTRY &entry = found.entry;
    // The reference is to the element just added and is used only until the next emplace_back,
    // which may move the vector's storage.
    Record &record = records.emplace_back();
    record.add("base", entry.BaseAddress, hexAddress(entry.BaseAddress)).add("size", entry.Size, sizeText(entry.Size));
    record.json("offset", entry.Offset).add("attributes", entry.Attributes, attributeText(entry.Attributes));
    record.json("attribute_names", image::flashLayoutAttributeNames(entry.Attributes));
    record.add("volume_found", found.volume_found, found.volume_found ? "yes" : "no");
  }
  return records;
}

}  // namespace

ordered_json fvJson(const FlashVolumes &flash) {
  ordered_json out;
  out["size"] = flash.size;
  out["base"] = flash.base;
  ordered_json volumes = ordered_json::array();
  // A top-level volume's address is the flash base plus its offset: base 0xFF000000 and offset
  // 0x20000 give 0xFF020000. fvText computes the same sum for its headings.
  for (const auto &volume : flash.volumes) volumes.push_back(volumeJson(volume, flash.base + volume.offset));
  out["volumes"] = volumes;
  ordered_json layouts = ordered_json::array();
  for (const LayoutFound &found : flash.layouts) {
    ordered_json layout = {{"volume", found.volume_address}, {"entries", recordsJson(layoutRecords(found))}};
    // The member exists only when there is an error; entries found are still listed beside it.
    if (!found.error.empty()) layout["error"] = found.error;
    layouts.push_back(layout);
  }
  out["layouts"] = layouts;
  return out;
}

std::string fvText(const std::string &input, const FlashVolumes &flash) {
  std::string out = "Flash " + input + ": " + sizeText(flash.size) + " bytes at " + hexAddress(flash.base) + ", " +
                    std::to_string(flash.volumes.size()) + (flash.volumes.size() == 1 ? " volume\n" : " volumes\n");
  for (const auto &volume : flash.volumes) {
    out += "\n";
    volumeText(out, volume, "at " + hexAddress(flash.base + volume.offset));
  }
  for (const LayoutFound &found : flash.layouts) {
    out += "\nFlash layout in the volume at " + hexAddress(found.volume_address) + ": " +
           std::to_string(found.entries.size()) + (found.entries.size() == 1 ? " entry" : " entries") + "\n";
    if (!found.error.empty()) out += "  error: " + found.error + "\n";
    // With no entries the heading says "0 entries" and the error, if any, stands alone without an
    // empty table.
    if (!found.entries.empty()) {
      out += recordsText({{"base", "Base"},
                          {"size", "Size", TextTable::Align::kRight},
                          {"attributes", "Published"},
                          {"volume_found", "Volume there"}},
                         layoutRecords(found));
    }
  }
  return out;
}

}  // namespace peisim
