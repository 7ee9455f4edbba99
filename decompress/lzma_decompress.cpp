#include "decompress/lzma_decompress.h"

#include <lzma.h>

#include "platform/base_lib.h"

// liblzma keeps the history of an LZMA stream in a dictionary of its own and
// copies from it into the output; it cannot use the output as the
// dictionary. The dictionary is therefore borrowed from the scratch behind
// the decoder's state, and its size is capped at the output size: no match
// of a stream can reach further back than the bytes it has produced, so the
// header's dictionary size (often megabytes) is never needed in full. The
// caller's scratch is all the free heap (the PPI lends the whole free
// range); a dictionary that does not fit it fails like any decoder error.
namespace {

struct SCRATCH_ARENA {
  UINT8 *Base;
  UINTN Size;
  UINTN Used;
};

// Requests are served from the front of what remains; releases do nothing.
extern "C" void *ArenaAlloc(void *Opaque, size_t Count, size_t Size) {
  SCRATCH_ARENA *Arena = (SCRATCH_ARENA *)Opaque;
  if (Size != 0 && Count > SIZE_MAX / Size) return nullptr;
  UINTN Bytes = Count * Size;
  UINTN Start = (Arena->Used + 15) & ~(UINTN)15;
  if (Start > Arena->Size || Bytes > Arena->Size - Start) return nullptr;
  Arena->Used = Start + Bytes;
  return Arena->Base + Start;
}

extern "C" void ArenaFree(void *, void *) {}

// Leeway for liblzma's own rounding of the dictionary.
constexpr UINT64 DICTIONARY_SLACK = 4096;

UINT32 DictionaryCap(UINT32 DestinationSize) {
  return DestinationSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : DestinationSize;
}

// The low 32 bits: the decoder's sizes are 32-bit.
UINT32 DecodedSize(CONST VOID *Source) {
  return (UINT32)READ_UNALIGNED_FIELD(LZMA_COMPRESSED_HEADER, UncompressedSize, Source);
}

}  // namespace

UINT64 LzmaDecompressScratchBound(UINT32 DestinationSize) {
  return (UINT64)LZMA_DECOMPRESS_SCRATCH_SIZE + DictionaryCap(DestinationSize) + DICTIONARY_SLACK;
}

extern "C" EFI_STATUS EFIAPI LzmaDecompressGetInfo(CONST VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                                                   UINT32 *ScratchSize) {
  if (SourceSize <= LZMA_DECOMPRESS_HEADER_SIZE) return EFI_INVALID_PARAMETER;
  *DestinationSize = DecodedSize(Source);
  *ScratchSize = LZMA_DECOMPRESS_SCRATCH_SIZE;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI LzmaDecompress(CONST VOID *Source, UINT32 SourceSize, VOID *Destination,
                                            UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Source;
  if (SourceSize <= LZMA_DECOMPRESS_HEADER_SIZE || ScratchSize < LZMA_DECOMPRESS_SCRATCH_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Size = DecodedSize(Source);
  if (Size > DestinationSize) return EFI_INVALID_PARAMETER;

  // The properties byte packs lc, lp and pb; liblzma checks their ranges.
  UINT32 Properties = READ_UNALIGNED_FIELD(LZMA_COMPRESSED_HEADER, Properties, Source);
  if (Properties >= 9 * 5 * 5) return EFI_INVALID_PARAMETER;
  lzma_options_lzma Options = {};
  Options.lc = Properties % 9;
  Options.lp = (Properties / 9) % 5;
  Options.pb = Properties / 45;
  UINT32 Dictionary = READ_UNALIGNED_FIELD(LZMA_COMPRESSED_HEADER, DictionarySize, Source);
  Options.dict_size = Dictionary < DictionaryCap(Size) ? Dictionary : DictionaryCap(Size);
  if (Options.dict_size < LZMA_DICT_SIZE_MIN) Options.dict_size = LZMA_DICT_SIZE_MIN;
  // The stream ends exactly at the size, with or without its end mark.
  Options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  Options.ext_size_low = Size;
  Options.ext_size_high = 0;

  lzma_filter Filters[2] = {};
  Filters[0].id = LZMA_FILTER_LZMA1EXT;
  Filters[0].options = &Options;
  Filters[1].id = LZMA_VLI_UNKNOWN;

  SCRATCH_ARENA Arena = {(UINT8 *)Scratch, ScratchSize, 0};
  lzma_allocator Allocator = {ArenaAlloc, ArenaFree, &Arena};
  size_t InPos = 0;
  size_t OutPos = 0;
  lzma_ret Result =
      lzma_raw_buffer_decode(Filters, &Allocator, Bytes + LZMA_DECOMPRESS_HEADER_SIZE, &InPos,
                             SourceSize - LZMA_DECOMPRESS_HEADER_SIZE, (UINT8 *)Destination, &OutPos, DestinationSize);
  if (Result != LZMA_OK || OutPos != Size) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}
