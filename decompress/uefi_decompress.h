// Decoder of the UEFI standard compression (LZ77 with Huffman coding), in
// both its position-set widths: 4 bits as UEFI publishes it, 5 bits as the
// Tiano variant uses it.
#pragma once

#include "compressed_data.h"

inline constexpr UINT32 UEFI_DECOMPRESS_SCRATCH_SIZE = 13368;
inline constexpr UINT32 UEFI_DECOMPRESS_HEADER_SIZE = sizeof(UEFI_COMPRESSED_HEADER);

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI UefiDecompressGetInfo(CONST VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                                                      UINT32 *ScratchSize);
// Tries the 5-bit width first and the 4-bit width when that meets a bad table.
[[nodiscard]] EFI_STATUS EFIAPI UefiDecompress(CONST VOID *Source, UINT32 SourceSize, VOID *Destination,
                                               UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);
}

// One decoding attempt with a fixed position-set width (4 or 5). The header
// must already be checked: CompSize + 8 <= SourceSize and OrigSize equal to
// DestinationSize. TRUE when the stream decoded cleanly; FALSE on a bad
// table or a stream that does not fit its sizes. Scratch holds at least
// UEFI_DECOMPRESS_SCRATCH_SIZE bytes and may be unaligned.
BOOLEAN UefiDecode(CONST UINT8 *Source, UINT8 *Destination, VOID *Scratch, UINT8 PositionBits);
