// The data store on the board over sources an input describes: the clock
// chip's CMOS (as shipped, or fuzzed bytes from the managed range on, which
// decide whether CMOS is reloaded and the defaults answer first) and a DVAR
// copy A of records the image tools write, for harnesses of the data store
// and of what stores items in it.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "pei_services.h"

namespace fuzz {

// Loads the flash and the chip, prepares a bare core and runs what hook
// list A runs before the data store (CPU I/O, the platform data), then
// DataStoreInit. Records name keys of `keys` in one of `namespaces`.
const EFI_PEI_SERVICES **startDataStore(FuzzedDataProvider &input, const std::vector<uint32_t> &keys,
                                        const std::vector<EFI_GUID> &namespaces);

}  // namespace fuzz
