/*
 * Turns the board table into BoardSettings. Each setting is optional: what the manifest leaves out
 * stays empty, so a caller can tell "not given" from a given value. Values are checked against
 * their limits as they are read, and a bad one ends the reading with an error at its place.
 */
#include "image/manifest/board_manifest.h"

namespace image::manifest {

namespace {

// Leaves both outputs empty when the table is absent; when it is present, base and size are both
// read as required fields.
void range(ManifestReader &reader, const toml::table &board, std::string_view name, std::optional<uint64_t> &base,
           std::optional<uint64_t> &size) {
  const toml::node *node = board.get(name);
  if (node == nullptr) return;
  const toml::table &row = reader.table(*node);
  reader.onlyFields(row, {"base", "size"});
  base = reader.number(reader.field(row, "base"), 0xFFFFFFFF);
  size = reader.number(reader.field(row, "size"), 0x100000000);
  // The end is exclusive: base 0xFFFF0000 with size 0x10000 ends exactly at 4 GiB and passes.
  if (*base + *size > 0x100000000) reader.fail(row.source(), std::string(name) + " reaches past 4 GiB");
}

}  // namespace

BoardSettings readBoard(ManifestReader &reader, const toml::table &board) {
  reader.onlyFields(board, {"ram", "temporary_ram", "cpu", "boot_mode", "cmos"});
  BoardSettings settings;
  range(reader, board, "ram", settings.ram_base, settings.ram_size);
  range(reader, board, "temporary_ram", settings.temporary_ram_base, settings.temporary_ram_size);
  if (const toml::node *node = board.get("cpu")) {
    const toml::table &cpu = reader.table(*node);
    reader.onlyFields(cpu, {"address_width", "gib_pages", "long_mode"});
    if (const toml::node *width = cpu.get("address_width")) {
      uint64_t bits = reader.number(*width, 52);
      if (bits < 32) reader.fail(width->source(), "expected an address width from 32 to 52");
      settings.address_width = static_cast<uint8_t>(bits);
    }
    if (const toml::node *pages = cpu.get("gib_pages")) settings.gib_pages = reader.flag(*pages);
    if (const toml::node *mode = cpu.get("long_mode")) settings.long_mode = reader.flag(*mode);
  }
  if (const toml::node *mode = board.get("boot_mode")) settings.boot_mode = reader.text(*mode);
  for (const toml::table *row : reader.tables(board, "cmos")) {
    reader.onlyFields(*row, {"offset", "value", "bytes", "text", "size"});
    const uint64_t offset = reader.number(reader.field(*row, "offset"), 0xFF);
    Bytes bytes = reader.value(*row);
    // This keeps the uint8_t cast below from wrapping: offset 0xF0 takes at most 16 bytes. Where
    // rows overlap, the later row's bytes win.
    if (offset + bytes.size() > 0x100) reader.fail(row->source(), "the bytes reach past the CMOS's 256");
    for (size_t i = 0; i < bytes.size(); i++) settings.cmos[static_cast<uint8_t>(offset + i)] = bytes[i];
  }
  return settings;
}

}  // namespace image::manifest
