/*
 * Builds the DVAR store from its manifest table and puts it into the flash image. Each copy's
 * records are parsed and added to a log in manifest order, and the log is encoded into that copy's
 * bytes. The flash is touched only after every copy has been built and copy A is known to exist.
 */
#include <optional>

#include "image/dvar/dvar_copies.h"
#include "image/dvar/dvar_log.h"
#include "image/manifest/store_manifest.h"
#include "image/nvram/nvar_log.h"

namespace image::manifest {

namespace {

DvarRecord record(ManifestReader &reader, const toml::table &row) {
  reader.onlyFields(row, {"namespace", "key", "name", "ascii_name", "type", "attributes", "flag4", "value", "bytes",
                          "text", "first", "step", "size"});
  DvarRecord record;
  record.guid = reader.guid(reader.field(row, "namespace"));
  const toml::node *key = row.get("key");
  const toml::node *name = row.get("name");
  // The two tests are equal when both fields are given or both are missing, so one comparison
  // refuses either case.
  if ((key == nullptr) == (name == nullptr)) reader.fail(row.source(), "a record has a key or a name, one of them");
  if (key != nullptr) record.id = static_cast<uint32_t>(reader.number(*key, 0xFFFFFFFF));
  if (name != nullptr) record.name = ucs2(reader.text(*name));
  record.ascii_name = reader.flag(row, "ascii_name", false);
  record.data = reader.value(row, true);
  if (const toml::node *type = row.get("type")) {
    // choice gives the index of the matching word, so this array and the word list must keep the
    // same order: "deleted" is index 2, DVAR_RECORD_DELETED.
    constexpr uint8_t types[] = {DVAR_RECORD_CURRENT, DVAR_RECORD_UPDATING, DVAR_RECORD_DELETED};
    record.type = types[reader.choice(*type, {"current", "updating", "deleted"})];
  }
  record.attributes = static_cast<uint32_t>(reader.number(row, "attributes", 0xFFFFFFFF, 0));
  record.flag4 = reader.flag(row, "flag4", false);
  return record;
}

}  // namespace

void placeDvar(ManifestReader &reader, const toml::table &dvar, FlashImage &flash) {
  reader.onlyFields(dvar, {"copy"});
  // Index 0 is copy A and index 1 copy B, the order of the words given to choice below.
  std::optional<Bytes> copies[2];
  for (const toml::table *row : reader.tables(dvar, "copy")) {
    reader.onlyFields(*row, {"place", "state", "record"});
    const size_t place = reader.choice(reader.field(*row, "place"), {"a", "b"});
    if (copies[place]) reader.fail(row->source(), std::string("a second copy ") + (place ? "b" : "a"));
    DvarCopyOptions options;
    if (const toml::node *state = row->get("state")) {
      options.state = reader.choice(*state, {"active", "retiring"}) == 0 ? DVAR_STATE_ACTIVE : DVAR_STATE_RETIRING;
    }
    DvarLog log;
    for (const toml::table *item : reader.tables(*row, "record")) {
      DvarRecord parsed = record(reader, *item);
      // Wrapped in at so that an error from the log is reported at this record's place in the
      // manifest.
      reader.at(*item, "record", [&] { return log.add(parsed); });
    }
    copies[place] = reader.at(*row, "copy", [&] { return buildDvarCopy(log, options); });
  }
  if (!copies[0]) reader.fail(dvar.source(), "the DVAR store needs copy A ([[dvar.copy]] place = \"a\")");
  reader.at(dvar, "dvar", [&] {
    // The views point into copies, which outlives the call. Copy B may be missing and is then
    // passed as nullopt.
    placeDvarCopies(flash, *copies[0], copies[1] ? std::optional<ByteView>(*copies[1]) : std::nullopt);
    return 0;
  });
}

}  // namespace image::manifest
