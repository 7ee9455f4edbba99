#include "core/section.h"

#include "core/ppi_database.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "ppi/decompress.h"
#include "ppi/guided_section_extraction.h"

namespace {

constexpr EFI_GUID kDecompressPpiGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
constexpr UINT32 kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr UINT32 kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);

}  // namespace

UINT32 PeiSectionDataSize(CONST VOID *SectionData) {
  CONST EFI_COMMON_SECTION_HEADER *Header = (CONST EFI_COMMON_SECTION_HEADER *)SectionData - 1;
  return EFI_SIZE24(Header->Size) - kSectionHeaderSize;
}

EFI_STATUS PeiProcessSection(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType, CONST VOID *Section,
                             UINTN SectionSize, VOID **SectionData, UINT32 *AuthenticationStatus) {
  *SectionData = nullptr;
  CONST UINT8 *Stream = (CONST UINT8 *)Section;
  UINTN Parsed = 0;
  while (Parsed < SectionSize) {
    // A section that cannot hold its own header, or that reaches past the
    // end of its stream, ends the search: the first would stall the walk,
    // the second would hand out bytes outside the file.
    if (SectionSize - Parsed < kSectionHeaderSize) return EFI_NOT_FOUND;
    CONST UINT8 *Current = Stream + Parsed;
    CONST EFI_COMMON_SECTION_HEADER *Header = (CONST EFI_COMMON_SECTION_HEADER *)Current;
    UINT32 Size = EFI_SIZE24(Header->Size);
    UINT8 Type = Header->Type;
    if (Size < kSectionHeaderSize || Size > SectionSize - Parsed) return EFI_NOT_FOUND;

    if (Type == SectionType) {
      *SectionData = (VOID *)(Current + kSectionHeaderSize);
      return EFI_SUCCESS;
    }

    VOID *Buffer = nullptr;
    UINTN BufferSize = 0;
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (Type == EFI_SECTION_GUID_DEFINED && Size >= kSectionHeaderSize + sizeof(EFI_GUID)) {
      EFI_GUID Definition = READ_UNALIGNED_FIELD(EFI_GUID_DEFINED_SECTION, SectionDefinitionGuid, Current);
      CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *Extraction =
          (CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *)PeiLocateFirstPpi(PeiServices, &Definition);
      if (Extraction != nullptr) {
        Status = Extraction->ExtractSection(Extraction, Current, &Buffer, &BufferSize, AuthenticationStatus);
      }
    } else if (Type == EFI_SECTION_COMPRESSION && Size >= sizeof(EFI_COMPRESSION_SECTION)) {
      CONST EFI_PEI_DECOMPRESS_PPI *Decompress =
          (CONST EFI_PEI_DECOMPRESS_PPI *)PeiLocateFirstPpi(PeiServices, &kDecompressPpiGuid);
      if (Decompress != nullptr) Status = Decompress->Decompress(Decompress, Current, &Buffer, &BufferSize);
    }
    // The search ends inside the first encapsulation that expands, whatever
    // it finds there.
    if (Status == EFI_SUCCESS && Buffer != nullptr) {
      return PeiProcessSection(PeiServices, SectionType, Buffer, BufferSize, SectionData, AuthenticationStatus);
    }

    Parsed += (Size + 3) & ~(UINTN)3;
  }
  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI PeiFfsFindSectionData(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                                   EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  CONST UINT8 *File = (CONST UINT8 *)FileHandle;
  UINT32 FileSize = EFI_SIZE24(File + offsetof(EFI_FFS_FILE_HEADER, Size));
  UINT32 AuthenticationStatus = 0;
  return PeiProcessSection(PeiServices, SectionType, File + kFileHeaderSize,
                           FileSize > kFileHeaderSize ? FileSize - kFileHeaderSize : 0, SectionData,
                           &AuthenticationStatus);
}
