// The standard algorithm's decoder written as plainly as the algorithm
// reads: one bit at a time, each code looked up among the canonical codes
// of its set, every match copied byte by byte. It keeps no lookup table, no
// word-wide refill and no word-wide copy, and shares nothing with the
// firmware's decoder but the format: the differential fuzzer and the tests
// hold the firmware's shortcuts against it.
#pragma once

#include <cstdint>
#include <vector>

#include "efi_types.h"

namespace fuzz {

struct PlainDecoded {
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<uint8_t> output;  // what a successful decode wrote
};

// What UefiDecompress answers for the same source and output size, given a
// scratch as large as it needs.
PlainDecoded plainUefiDecompress(const uint8_t *source, uint32_t source_size, uint32_t destination_size);

}  // namespace fuzz
