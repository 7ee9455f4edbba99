#include <map>
#include <optional>

#include "image/hex_text.h"
#include "image/manifest/store_manifest.h"
#include "image/nvram/nvram_copy.h"

namespace image::manifest {

namespace {

const std::vector<std::string_view> kDataFields = {"value", "bytes", "text", "first", "step", "size"};

// Takes the list by value, so the caller's list is extended without changing a shared one.
std::vector<std::string_view> withData(std::vector<std::string_view> fields) {
  fields.insert(fields.end(), kDataFields.begin(), kDataFields.end());
  return fields;
}

class NvramReader {
 public:
  explicit NvramReader(ManifestReader &reader) : reader_(reader) {}

  void defaultSets(const toml::table &nvram) {
    for (const toml::table *row : reader_.tables(nvram, "default_set")) {
      reader_.onlyFields(*row, {"name", "variable"});
      const toml::node &name = reader_.field(*row, "name");
      NvarLog set;
      for (const toml::table *variable : reader_.tables(*row, "variable")) {
        reader_.onlyFields(*variable, withData({"name", "guid", "ascii", "runtime", "checksum"}));
        reader_.at(*variable, "variable", [&] { return set.add(head(*variable)); });
      }
      default_sets_[reader_.text(name)] = {set.defaultSet(), reader_.tables(*row, "variable").size()};
    }
  }

  // The copy's bytes and whether it is the main copy.
  std::pair<Bytes, bool> copy(const toml::table &row) {
    reader_.onlyFields(row, {"place", "state", "size", "record"});
    const bool main = reader_.choice(reader_.field(row, "place"), {"main", "backup"}) == 0;
    NvramCopyOptions options;
    if (const toml::node *state = row.get("state")) {
      constexpr uint8_t states[] = {kStateDataValid, kStateMarkedForUpdate, kStateDeleted, kStateHeaderValid, 0};
      options.state =
          states[reader_.choice(*state, {"data-valid", "marked-for-update", "deleted", "header-valid", "erased"})];
    }
    options.size = static_cast<uint32_t>(reader_.number(row, "size", 0xFFFFFFFF, options.size));
    NvarLog log;
    std::map<std::string, NvarLog::RecordId> heads;
    for (const toml::table *record : reader_.tables(row, "record")) {
      if (const toml::node *update = record->get("update")) {
        reader_.onlyFields(*record, withData({"update"}));
        auto head = heads.find(reader_.text(*update));
        if (head == heads.end()) reader_.fail(update->source(), "no variable \"" + reader_.text(*update) + "\" before");
        reader_.at(*record, "update", [&] { return log.update(head->second, data(*record)); });
        continue;
      }
      reader_.onlyFields(*record, withData({"name", "guid", "ascii", "runtime", "checksum", "default_set"}));
      NvarVariable variable = head(*record);
      if (const toml::node *set = record->get("default_set")) checkSetFits(*set, variable);
      heads[narrow(variable.name)] = reader_.at(*record, "record", [&] { return log.add(variable); });
    }
    return {reader_.at(row, "copy", [&] { return buildNvramCopy(log, options); }), main};
  }

 private:
  struct DefaultSet {
    Bytes data;
    size_t variables = 0;
  };

  const DefaultSet &defaultSet(const toml::node &name) const {
    auto found = default_sets_.find(reader_.text(name));
    if (found == default_sets_.end()) reader_.fail(name.source(), "no default set \"" + reader_.text(name) + "\"");
    return found->second;
  }

  Bytes data(const toml::table &row) const {
    if (const toml::node *set = row.get("default_set")) return defaultSet(*set).data;
    return reader_.value(row, true);
  }

  // A default set is the data of the one record that carries it: the
  // chain's end holds a variable's whole data, and an NVAR record's size is
  // 16 bits. So the store cannot continue a set in a second record; one
  // that does not fit is refused with what would fit.
  void checkSetFits(const toml::node &name, const NvarVariable &carrier) const {
    size_t size = nvarRecordSize(carrier);
    if (size <= kNvarMaxRecordSize) return;
    const DefaultSet &set = defaultSet(name);
    size_t room = kNvarMaxRecordSize - (size - set.data.size());
    size_t each = set.variables != 0 ? set.data.size() / set.variables : set.data.size();
    reader_.fail(name.source(), "default set \"" + reader_.text(name) + "\" takes " + hexText(set.data.size()) +
                                    " bytes for its " + std::to_string(set.variables) +
                                    " variables, but the one NVAR record that carries a set holds at most " +
                                    hexText(room) + " bytes of it: keep the set to about " +
                                    std::to_string(each != 0 ? room / each : 0) +
                                    " variables of this size and leave the others to the NVRAM copy");
  }

  NvarVariable head(const toml::table &row) const {
    NvarVariable variable;
    variable.name = ucs2(reader_.text(reader_.field(row, "name")));
    variable.guid = reader_.guid(reader_.field(row, "guid"));
    variable.data = data(row);
    if (reader_.flag(row, "ascii", false)) variable.encoding = NameEncoding::kAscii;
    variable.options.runtime = reader_.flag(row, "runtime", false);
    // The extended header is set only when a checksum is asked for; otherwise the options keep
    // their default.
    if (reader_.flag(row, "checksum", false)) variable.options.ext = NvarExtHeader{.checksum = true};
    return variable;
  }

  ManifestReader &reader_;
  std::map<std::string, DefaultSet> default_sets_;
};

}  // namespace

void placeNvram(ManifestReader &reader, const toml::table &nvram, FlashImage &flash) {
  reader.onlyFields(nvram, {"default_set", "copy"});
  NvramReader copies(reader);
  copies.defaultSets(nvram);
  std::optional<Bytes> main, backup;
  for (const toml::table *row : reader.tables(nvram, "copy")) {
    auto [bytes, is_main] = copies.copy(*row);
    std::optional<Bytes> &slot = is_main ? main : backup;
    // Each place may be filled once, since a second copy would silently replace the first.
    if (slot) reader.fail(row->source(), std::string("a second ") + (is_main ? "main" : "backup") + " copy");
    slot = std::move(bytes);
  }
  if (!main) reader.fail(nvram.source(), "the NVRAM store needs its main copy ([[nvram.copy]] place = \"main\")");
  reader.at(nvram, "nvram", [&] {
    // The backup is optional. Its view points into a local that outlives the call.
    placeNvramCopies(flash, *main, backup ? std::optional<ByteView>(*backup) : std::nullopt);
    return 0;
  });
}

}  // namespace image::manifest
