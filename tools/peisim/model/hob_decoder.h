// The one place that knows each HOB type's fields and names: a HOB list
// read from board memory, each HOB with what it describes (its range, its
// memory type, its GUID), one line saying so, and every field decoded. The
// views (hob_view.h) lay it out as a table, block by block, or as JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/manifest/module_file.h"
#include "pei_hob.h"
#include "tools/peisim/model/record.h"

namespace peisim {

struct DecodedHob {
  uint32_t address = 0;
  uint16_t type = 0;
  uint16_t length = 0;
  // The GUID of an extension, the name of a memory allocation, the owner of
  // a resource descriptor.
  std::optional<EFI_GUID> guid;
  std::string name;  // the firmware's name for that GUID, when it has one
  // The range an allocation, a resource descriptor or a volume describes;
  // a pool block's or an extension's data.
  uint64_t start = 0;
  uint64_t size = 0;
  uint32_t memory_type = 0;  // of an allocation; the resource type of a descriptor
  // The file a module HOB or a volume HOB names, and that file's name.
  std::optional<EFI_GUID> file;
  std::string file_name;
  std::string summary;  // what it describes, in one line
  // Every field of its record, named as JSON names them; the text writes
  // the names with spaces.
  std::vector<Field> fields;
};

struct DecodedHobList {
  uint32_t address = 0;
  std::vector<DecodedHob> hobs;  // the end-of-list HOB included
  // Why the walk stopped before the end-of-list HOB; empty when it did not.
  std::string error;
};

// Calls visit for each HOB from address on, the end-of-list HOB included,
// while the HOBs lie in board RAM. Returns the reason the walk stopped early,
// or an empty string.
std::string walkHobList(uint64_t address, const std::function<void(const EFI_HOB_GENERIC_HEADER &)> &visit);

// Modules name the files that module and volume HOBs refer to.
DecodedHobList decodeHobList(uint64_t address, const std::vector<image::ModuleFile> &modules = {});
// The same for a list whose bytes were read out of another machine, the
// first of them at `address` there: HOBs outside them lie outside its RAM.
DecodedHobList decodeHobList(image::ByteView list, uint64_t address,
                             const std::vector<image::ModuleFile> &modules = {});

std::string hobTypeName(uint16_t type);
std::string memoryTypeName(uint32_t type);
std::string resourceTypeName(uint32_t type);
// "full configuration", "S3 resume" and the like.
std::string bootModeName(uint32_t mode);

}  // namespace peisim
