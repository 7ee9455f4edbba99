// LZMA (the customised compression type) through liblzma.
#pragma once

#include "compressed_data.h"

inline constexpr UINT32 LZMA_DECOMPRESS_HEADER_SIZE = sizeof(LZMA_COMPRESSED_HEADER);
// The decoder's own state comes from the front of the scratch.
inline constexpr UINT32 LZMA_DECOMPRESS_SCRATCH_SIZE = 0x10000;

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI LzmaDecompressGetInfo(CONST VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                                                      UINT32 *ScratchSize);
[[nodiscard]] EFI_STATUS EFIAPI LzmaDecompress(CONST VOID *Source, UINT32 SourceSize, VOID *Destination,
                                               UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);
}

// Scratch that lets LzmaDecompress expand DestinationSize bytes: the state
// area plus a dictionary as large as the output. Callers other than the PPI
// (which lends the whole free heap) size their buffer with it.
UINT64 LzmaDecompressScratchBound(UINT32 DestinationSize);
