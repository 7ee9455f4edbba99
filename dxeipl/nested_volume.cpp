#include "dxeipl/nested_volume.h"

#include "dxeipl/volume_publish.h"
#include "pei_hob.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "ppi/decompress.h"

namespace {

constexpr EFI_GUID kDecompressPpiGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
constexpr UINT32 kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);

UINT32 SectionDataSize(CONST VOID *SectionData) {
  return EFI_SIZE24((CONST UINT8 *)SectionData - kSectionHeaderSize) - kSectionHeaderSize;
}

// The volume's FvName in its extended header, NULL without one. FALSE when
// the extended header does not lie within the volume.
BOOLEAN FindVolumeName(CONST UINT8 *Volume, UINT64 Length, CONST EFI_GUID **Name) {
  UINT16 ExtHeaderOffset = ReadUnaligned<UINT16>(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  *Name = nullptr;
  if (ExtHeaderOffset == 0) return TRUE;
  if ((UINT64)ExtHeaderOffset + sizeof(EFI_GUID) > Length) return FALSE;
  *Name = (CONST EFI_GUID *)(Volume + ExtHeaderOffset);
  return TRUE;
}

// Walks the top level of a section stream for the first section of Type; a
// section that cannot hold its header or runs past the stream ends the walk.
EFI_STATUS FindTopLevelSection(CONST UINT8 *Stream, UINTN StreamSize, EFI_SECTION_TYPE Type, VOID **SectionData) {
  UINTN Offset = 0;
  while (StreamSize - Offset >= kSectionHeaderSize) {
    CONST UINT8 *Section = Stream + Offset;
    UINT32 Size = EFI_SIZE24(Section);
    if (Size < kSectionHeaderSize || Size > StreamSize - Offset) return EFI_NOT_FOUND;
    if (Section[offsetof(EFI_COMMON_SECTION_HEADER, Type)] == Type) {
      *SectionData = (VOID *)(Section + kSectionHeaderSize);
      return EFI_SUCCESS;
    }
    UINTN Step = ((UINTN)Size + 3) & ~(UINTN)3;
    if (Step >= StreamSize - Offset) return EFI_NOT_FOUND;
    Offset += Step;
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
  if (EFI_SIZE24(Section) < sizeof(EFI_COMPRESSION_SECTION)) return EFI_VOLUME_CORRUPTED;

  // The decompress PPI expands it, type 0 in place, exactly as it does for
  // the core's own section search.
  EFI_PEI_DECOMPRESS_PPI *Decompress = nullptr;
  Status = (*PeiServices)->LocatePpi(PeiServices, &kDecompressPpiGuid, 0, nullptr, (VOID **)&Decompress);
  if (EFI_ERROR(Status)) return Status;
  VOID *Stream = nullptr;
  UINTN StreamSize = 0;
  Status = Decompress->Decompress(Decompress, Section, &Stream, &StreamSize);
  if (EFI_ERROR(Status)) return Status;
  return FindTopLevelSection((CONST UINT8 *)Stream, StreamSize, SectionType, SectionData);
}

EFI_STATUS PublishNestedVolume(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Outer) {
  if (!VolumeHeaderValid(Outer)) return EFI_VOLUME_CORRUPTED;
  CONST UINT8 *OuterVolume = (CONST UINT8 *)(UINTN)Outer->BaseAddress;
  CONST EFI_GUID *OuterName = nullptr;
  if (!FindVolumeName(OuterVolume, Outer->Size, &OuterName)) return EFI_VOLUME_CORRUPTED;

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
  if (!FindVolumeName((CONST UINT8 *)Data, InnerLength, &InnerName)) return EFI_VOLUME_CORRUPTED;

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
