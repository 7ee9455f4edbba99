#include "tools/peisim/render/json_envelope.h"

#include "tools/peisim/model/guid_names.h"

namespace peisim {

nlohmann::ordered_json jsonEnvelope(const std::string &command, const std::string &input) {
  return {{"format", "peisim"}, {"version", kJsonVersion}, {"command", command}, {"input", input}};
}

nlohmann::ordered_json guidJson(const EFI_GUID &guid, const std::string &name) {
  nlohmann::ordered_json out{{"guid", formatGuid(guid)}};
  std::string known = name.empty() ? guidName(guid).value_or("") : name;
  if (!known.empty()) out["name"] = known;
  return out;
}

}  // namespace peisim
