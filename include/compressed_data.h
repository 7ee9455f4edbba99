/*
 * Headers of the data inside a compression section: the UEFI standard
 * compression and LZMA, the customised compression type. Shared by the
 * firmware's decoders and the image tools' encoders.
 */
#ifndef COMPRESSED_DATA_H_
#define COMPRESSED_DATA_H_

#include "efi_types.h"

/* UEFI standard compression: the two sizes, then the bit stream. */
typedef struct {
  UINT32 CompressedSize; /* bytes of bit stream after this header */
  UINT32 OriginalSize;
} UEFI_COMPRESSED_HEADER;
EFI_STATIC_ASSERT(sizeof(UEFI_COMPRESSED_HEADER) == 8, "UEFI compressed data header is 8 bytes");

/* LZMA: the properties byte (lc, lp and pb packed), the dictionary size and
   the uncompressed size, then the raw LZMA stream. */
#pragma pack(push, 1)
typedef struct {
  UINT8 Properties;
  UINT32 DictionarySize;
  UINT64 UncompressedSize;
} LZMA_COMPRESSED_HEADER;
#pragma pack(pop)
EFI_STATIC_ASSERT(sizeof(LZMA_COMPRESSED_HEADER) == 13, "LZMA header is 13 bytes");
EFI_STATIC_ASSERT(offsetof(LZMA_COMPRESSED_HEADER, UncompressedSize) == 5, "UncompressedSize at 5");

#endif /* COMPRESSED_DATA_H_ */
