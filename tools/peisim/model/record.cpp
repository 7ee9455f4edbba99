/*
 * Fills a record's GUID fields from one guidJson object.
 */
#include "tools/peisim/model/record.h"

#include "tools/peisim/model/field_values.h"

namespace peisim {

Record &Record::guid(const EFI_GUID &guid, const std::string &name) {
  nlohmann::ordered_json json = guidJson(guid, name);
  add("guid", json["guid"], guidLabel(guid, name));
  // The local variable hides the method of the same name, hence this->.
  if (json.contains("name")) this->json("name", json["name"]);
  return *this;
}

}  // namespace peisim
