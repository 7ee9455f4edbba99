// The views of a decoded HOB list (hob_decoder.h): in text one line a HOB,
// or every HOB with its fields; in JSON one shape for both.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/hob_decoder.h"

namespace peisim {

// "HOB list at ... (N HOBs):" and a table of what each HOB describes.
std::string hobTableText(const DecodedHobList &list);
// The same title and a table of every HOB's fields, a row for each.
std::string hobFieldsText(const DecodedHobList &list);

// The HOBs, each with what it describes and its fields.
nlohmann::ordered_json hobsJson(const DecodedHobList &list);
// {"address": ..., "hobs": [...]} and "error" when the walk stopped early.
nlohmann::ordered_json hobListJson(const DecodedHobList &list);

}  // namespace peisim
