#include "dxeipl/nested_volume.h"

#include "dxeipl/section_data.h"
#include "dxeipl/volume_publish.h"
#include "pei_hob.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/locate_ppi.h"
#include "ppi/decompress.h"

namespace {

constexpr EFI_GUID kDecompressPpiGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
constexpr UINT32 kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);

// The volume's FvName in its extended header, NULL without one. FALSE when
// the extended header does not lie within the volume's FvLength.
BOOLEAN FindVolumeName(CONST UINT8 *Volume, CONST EFI_GUID **Name) {
  UINT64 Length = ReadUnaligned<UINT64>(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  UINT16 ExtHeaderOffset = ReadUnaligned<UINT16>(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  *Name = nullptr;
  if (ExtHeaderOffset == 0) return TRUE;
  if ((UINT64)ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > Length) return FALSE;
  *Name = (CONST EFI_GUID *)(Volume + ExtHeaderOffset);
  return TRUE;
}

// Walks the top level of a section stream for the first section of Type; a
// section that cannot hold its header or runs past the stream ends the walk.
[[nodiscard]] EFI_STATUS FindTopLevelSection(CONST UINT8 *Stream, UINTN StreamSize, EFI_SECTION_TYPE Type,
                                             VOID **SectionData) {
  // The offset is tested against the end first: the last step may pass it.
  for (UINTN Offset = 0; Offset < StreamSize && StreamSize - Offset >= kSectionHeaderSize;) {
    CONST UINT8 *Section = Stream + Offset;
    UINT32 Size = EFI_SIZE24(Section);
    if (Size < kSectionHeaderSize || Size > StreamSize - Offset) return EFI_NOT_FOUND;
    if (Section[offsetof(EFI_COMMON_SECTION_HEADER, Type)] == Type) {
      *SectionData = (VOID *)(Section + kSectionHeaderSize);
      return EFI_SUCCESS;
    }
    Offset += ((UINTN)Size + 3) & ~(UINTN)3;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS FindSectionInFile(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                             EFI_PEI_FILE_HANDLE File, VOID **SectionData) {
  if (!EFI_ERROR((*PeiServices)->FfsFindSectionData(PeiServices, SectionType, File, SectionData))) return EFI_SUCCESS;

  VOID *Compressed = nullptr;
  EFI_STATUS Status = (*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_COMPRESSION, File, &Compressed);
  if (EFI_ERROR(Status)) return Status;
  CONST UINT8 *Section = (CONST UINT8 *)Compressed - kSectionHeaderSize;
  UINT32 SectionSize = EFI_SIZE24(Section);
  if (SectionSize < sizeof(EFI_COMPRESSION_SECTION)) return EFI_VOLUME_CORRUPTED;
  VOID *Stream = (VOID *)(Section + sizeof(EFI_COMPRESSION_SECTION));
  UINTN StreamSize = SectionSize - sizeof(EFI_COMPRESSION_SECTION);
  if (Section[offsetof(EFI_COMPRESSION_SECTION, CompressionType)] != EFI_NOT_COMPRESSED) {
    // Expanded by the decompress PPI, exactly as for the core's own search;
    // it exists from the post-memory hooks on, well before the hand-off.
    auto *Decompress = LocatePpiInterface<CONST EFI_PEI_DECOMPRESS_PPI>(PeiServices, &kDecompressPpiGuid);
    if (Decompress == nullptr) return EFI_NOT_FOUND;
    Status = Decompress->Decompress(Decompress, Section, &Stream, &StreamSize);
    if (EFI_ERROR(Status)) return Status;
  }
  return FindTopLevelSection((CONST UINT8 *)Stream, StreamSize, SectionType, SectionData);
}

EFI_STATUS PublishNestedVolume(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Outer) {
  if (!VolumeHeaderValid(Outer)) return EFI_VOLUME_CORRUPTED;
  CONST UINT8 *OuterVolume = (CONST UINT8 *)(UINTN)Outer->BaseAddress;
  CONST EFI_GUID *OuterName = nullptr;
  if (!FindVolumeName(OuterVolume, &OuterName)) return EFI_VOLUME_CORRUPTED;

  EFI_PEI_FILE_HANDLE File = nullptr;
  EFI_STATUS Status =
      (*PeiServices)
          ->FfsFindNextFile(PeiServices, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, (EFI_PEI_FV_HANDLE)OuterVolume, &File);
  if (EFI_ERROR(Status)) return Status;
  VOID *Data = nullptr;
  Status = FindSectionInFile(PeiServices, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, File, &Data);
  if (EFI_ERROR(Status)) return Status;

  // The inner volume is as long as its header says, and no longer than the
  // section that carries it.
  UINT32 DataSize = SectionDataSize(Data);
  if (DataSize < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return EFI_VOLUME_CORRUPTED;
  UINT64 InnerLength = ReadUnaligned<UINT64>((CONST UINT8 *)Data + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  if (InnerLength > DataSize) return EFI_VOLUME_CORRUPTED;
  FLASH_LAYOUT_ENTRY Inner = {(UINTN)Data, 0, (UINT32)InnerLength, 0, Outer->Attributes};
  Status = PublishVolume(PeiServices, &Inner, TRUE);
  if (EFI_ERROR(Status)) return Status;
  CONST EFI_GUID *InnerName = nullptr;
  if (!FindVolumeName((CONST UINT8 *)Data, &InnerName)) return EFI_VOLUME_CORRUPTED;

  VOID *Raw = nullptr;
  Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_FV2, sizeof(EFI_HOB_FIRMWARE_VOLUME2), &Raw);
  if (EFI_ERROR(Status)) return Status;
  EFI_HOB_FIRMWARE_VOLUME2 *Hob = (EFI_HOB_FIRMWARE_VOLUME2 *)Raw;
  Hob->BaseAddress = Inner.BaseAddress;
  Hob->Length = Inner.Size;
  if (InnerName != nullptr) {
    Hob->FvName = ReadUnaligned<EFI_GUID>(InnerName);
  } else {
    SetMem(&Hob->FvName, sizeof(Hob->FvName), 0);
  }
  Hob->FileName = ReadUnaligned<EFI_GUID>(File);
  return AnnounceVolume(PeiServices, &Inner, OuterName, (CONST EFI_GUID *)File);
}
