/*
 * Builds the four members that open a command's JSON, kept in the order written.
 */
#include "tools/peisim/render/json_envelope.h"

namespace peisim {

nlohmann::ordered_json jsonEnvelope(const std::string &command, const std::string &input) {
  return {{"format", "peisim"}, {"version", kJsonVersion}, {"command", command}, {"input", input}};
}

}  // namespace peisim
