// The variables as the read-only variable PPI answers them after the NVRAM
// set-up: both copies of the store, the copy the set-up chose and its mode,
// the order in which the stores are searched and every variable with the
// store that answers for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/bytes.h"
#include "image/nvram/nvram_copy.h"
#include "image/nvram/nvram_reader.h"
#include "nvram.h"
#include "pei_services.h"

namespace peisim {

struct NvramVariable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes = 0;
  image::Bytes data;
  std::string store;  // the first store in the search order that holds it
};

struct NvramState {
  // Both copies of the store in flash as the image tools read them.
  std::vector<std::pair<uint64_t, image::NvramCopyView>> copies;
  std::optional<NVRAM_LOCATION_HOB_DATA> location;
  std::vector<std::string> order;  // the stores in the order the PPI searches them
  std::vector<NvramVariable> variables;
  EFI_STATUS enumeration_end = EFI_SUCCESS;
};

// Reads what NvramPeiInit left; throws when it installed no read-only
// variable PPI.
NvramState inspectNvram(const EFI_PEI_SERVICES **services);

}  // namespace peisim
