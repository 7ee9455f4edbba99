// The decompress PPI and the algorithm pairs behind it.
#pragma once

#include "pi_firmware_volume.h"
#include "ppi/decompress.h"

// Reports the output size of the data and the scratch the decoder needs.
typedef EFI_STATUS(EFIAPI *DECOMPRESS_GET_INFO)(CONST VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                                                UINT32 *ScratchSize);
// Expands Source into Destination using Scratch as its only working memory.
typedef EFI_STATUS(EFIAPI *DECOMPRESS_DECOMPRESS)(CONST VOID *Source, UINT32 SourceSize, VOID *Destination,
                                                  UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);

extern CONST EFI_PEI_DECOMPRESS_PPI gDecompressPpi;

// TRUE with the pair for the standard algorithm (1) and LZMA (2).
BOOLEAN SelectDecompressor(UINT8 CompressionType, DECOMPRESS_GET_INFO *GetInfo, DECOMPRESS_DECOMPRESS *Decompress);

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI Decompress(CONST EFI_PEI_DECOMPRESS_PPI *This, CONST VOID *CompressionSection,
                                           VOID **OutputBuffer, UINTN *OutputSize);
// Post-memory hook: output pages exist only once permanent memory does.
[[nodiscard]] EFI_STATUS EFIAPI DecompressInstallHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                      CONST EFI_PEI_SERVICES **PeiServices);
}
