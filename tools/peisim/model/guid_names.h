// Names of the GUIDs this firmware defines, for readable output.
#pragma once

#include <optional>
#include <string>

#include "efi_types.h"

namespace peisim {

std::string formatGuid(const EFI_GUID &guid);
// The firmware's name for a GUID, if it has one.
std::optional<std::string> guidName(const EFI_GUID &guid);

}  // namespace peisim
