/*
 * Expands compression sections for the section search, which reaches Decompress through the PPI
 * installed by the hook. Decompress validates the section, picks an algorithm pair by compression
 * type, asks the first function for sizes and runs the second into newly allocated pages. The
 * decoder's working memory is borrowed from the free heap described by the HOB list. OutputBuffer
 * and OutputSize are written only on success.
 */
#include "decompress/decompress.h"

#include "decompress/lzma_decompress.h"
#include "decompress/uefi_decompress.h"
#include "pei_hob.h"
#include "platform/services_pointer.h"

namespace {

constexpr EFI_GUID kDecompressPpiGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
constexpr UINT32 kPageSize = 4096;

constinit CONST EFI_PEI_PPI_DESCRIPTOR kDecompressDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kDecompressPpiGuid,
    (VOID *)&gDecompressPpi,
};

}  // namespace

constinit CONST EFI_PEI_DECOMPRESS_PPI gDecompressPpi = {Decompress};

// Leaves both outputs unset on FALSE, so they may be used only after TRUE.
BOOLEAN SelectDecompressor(UINT8 CompressionType, DECOMPRESS_GET_INFO *GetInfo, DECOMPRESS_DECOMPRESS *Decompress) {
  switch (CompressionType) {
    case EFI_STANDARD_COMPRESSION:
      *GetInfo = UefiDecompressGetInfo;
      *Decompress = UefiDecompress;
      return TRUE;
    case EFI_CUSTOMIZED_COMPRESSION:
      *GetInfo = LzmaDecompressGetInfo;
      *Decompress = LzmaDecompress;
      return TRUE;
    default: return FALSE;
  }
}

extern "C" EFI_STATUS EFIAPI Decompress(CONST EFI_PEI_DECOMPRESS_PPI *, CONST VOID *CompressionSection,
                                        VOID **OutputBuffer, UINTN *OutputSize) {
  if (CompressionSection == nullptr || OutputBuffer == nullptr || OutputSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CONST EFI_COMPRESSION_SECTION *Section = (CONST EFI_COMPRESSION_SECTION *)CompressionSection;
  // A size below the header would make the data length negative.
  UINT32 Size = EFI_SIZE24(Section->CommonHeader.Size);
  if (Size < sizeof(EFI_COMPRESSION_SECTION)) return EFI_INVALID_PARAMETER;
  CONST UINT8 *Source = (CONST UINT8 *)CompressionSection + sizeof(EFI_COMPRESSION_SECTION);
  UINT32 SourceSize = Size - (UINT32)sizeof(EFI_COMPRESSION_SECTION);

  // Stored data is returned in place, without a copy: the output points into the section and lives
  // only as long as it does.
  if (Section->CompressionType == EFI_NOT_COMPRESSED) {
    *OutputBuffer = (VOID *)Source;
    *OutputSize = SourceSize;
    return EFI_SUCCESS;
  }
  DECOMPRESS_GET_INFO GetInfo;
  DECOMPRESS_DECOMPRESS AlgorithmDecompress;
  // The section search treats this error like any other and steps on to the next section.
  if (!SelectDecompressor(Section->CompressionType, &GetInfo, &AlgorithmDecompress)) return EFI_UNSUPPORTED;

  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  EFI_STATUS Status = GetInfo(Source, SourceSize, &DestinationSize, &ScratchSize);
  if (EFI_ERROR(Status)) return Status;

  // The PPI call carries no services pointer, so it is fetched here.
  CONST EFI_PEI_SERVICES **PeiServices = ReadServicesPointer();
  // Always one page more than the whole pages, also for an exact multiple.
  EFI_PHYSICAL_ADDRESS Pages = 0;
  // For example, 5000 bytes take 1 + 1 = 2 pages, 8192 bytes take 3, and 0 bytes still take 1.
  Status = (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesCode, DestinationSize / kPageSize + 1, &Pages);
  if (EFI_ERROR(Status)) return Status;

  // Read after the page allocation, so that the range lent as scratch reflects any pages just
  // taken from it; an older range could overlap the output.
  VOID *HobList = nullptr;
  Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  if (EFI_ERROR(Status)) return Status;
  CONST EFI_HOB_HANDOFF_INFO_TABLE *Phit = (CONST EFI_HOB_HANDOFF_INFO_TABLE *)HobList;
  UINT64 Free =
      Phit->EfiFreeMemoryTop >= Phit->EfiFreeMemoryBottom ? Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom : 0;
  // For LZMA this minimum covers only the decoder's state; a dictionary that does not fit the rest
  // makes the decoding call fail instead.
  if (Free < ScratchSize) return EFI_OUT_OF_RESOURCES;

  // The decoder is lent the whole free heap, not only its minimum: LZMA
  // keeps its dictionary behind its state. Nothing is allocated, so the
  // space stays free for later allocations.
  UINT32 Lent = Free > 0xFFFFFFFFull ? 0xFFFFFFFFu : (UINT32)Free;
  VOID *Destination = (VOID *)(UINTN)Pages;
  // DestinationSize is passed exactly as GetInfo reported it, because UefiDecompress rejects a
  // size that differs from its header's.
  Status = AlgorithmDecompress(Source, SourceSize, Destination, DestinationSize,
                               (VOID *)(UINTN)Phit->EfiFreeMemoryBottom, Lent);
  if (EFI_ERROR(Status)) return Status;

  *OutputBuffer = Destination;
  *OutputSize = DestinationSize;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI DecompressInstallHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi(PeiServices, &kDecompressDescriptor);
}
