#include "core/firmware_volume.h"

#include "core/ppi_database.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/services_pointer.h"
#include "ppi/firmware_volume_info.h"

namespace {

constexpr EFI_GUID kFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
constexpr EFI_GUID kFvInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;

[[nodiscard]] EFI_STATUS EFIAPI VolumeInfoNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *,
                                                 VOID *Ppi) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices((CONST EFI_PEI_SERVICES **)PeiServices);
  CONST EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *Info = (CONST EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *)Ppi;
  if (CompareGuid(&Info->FvFormat, &kFfs2Guid)) {
    for (UINT32 Index = 0; Index < Private->FvCount; Index++) {
      if (Private->Fv[Index].FvHeader == Info->FvInfo) return EFI_SUCCESS;
    }
    // The lists hold eight volumes; a ninth is ignored rather than written
    // past the end.
    if (Private->FvCount < PEI_CORE_MAX_FV) {
      Private->Fv[Private->FvCount].FvHeader = Info->FvInfo;
      Private->FvCount++;
    }
  }
  if (Private->VolumeCount < PEI_CORE_MAX_FV) {
    Private->Volumes[Private->VolumeCount] = Info->FvInfo;
    Private->VolumeCount++;
  }
  return EFI_SUCCESS;
}

constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR kVolumeInfoNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kFvInfoPpiGuid,
    VolumeInfoNotify,
};

}  // namespace

EFI_STATUS PeiInitializeVolumes(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  Private->Fv[0].FvHeader = SecCoreData->BootFirmwareVolumeBase;
  Private->FvCount = 1;
  Private->Volumes[0] = SecCoreData->BootFirmwareVolumeBase;
  Private->VolumeCount = 1;
  return PeiNotifyPpi(PeiServices, &kVolumeInfoNotify);
}

extern "C" EFI_STATUS EFIAPI PeiFfsFindNextVolume(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                  EFI_PEI_FV_HANDLE *VolumeHandle) {
  if (VolumeHandle == nullptr) return EFI_INVALID_PARAMETER;
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  if (Instance >= Private->VolumeCount) return EFI_NOT_FOUND;
  *VolumeHandle = Private->Volumes[Instance];
  return EFI_SUCCESS;
}

namespace {

CONST EFI_GUID kAprioriFileName = PEI_APRIORI_FILE_NAME_GUID;
constexpr UINT32 kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr UINT64 kAddressLimit = 0x100000000ull;

UINT64 Align8(UINT64 Value) { return (Value + 7) & ~7ull; }

// Highest set bit of a file's state byte, read with the volume's polarity.
UINT8 FileState(UINT8 State, BOOLEAN ErasePolarity) {
  UINT8 Bits = ErasePolarity ? (UINT8)~State : State;
  for (UINT8 Bit = 0x80; Bit != 0; Bit >>= 1) {
    if ((Bits & Bit) != 0) return Bit;
  }
  return 0;
}

BOOLEAN IsValidState(UINT8 HighestBit) {
  return HighestBit == EFI_FILE_DATA_VALID || HighestBit == EFI_FILE_MARKED_FOR_UPDATE;
}

// The checksum covers the header without State and Checksum.File.
BOOLEAN HeaderChecksumOk(CONST EFI_FFS_FILE_HEADER &Header) {
  CONST UINT8 *Bytes = (CONST UINT8 *)&Header;
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < kFileHeaderSize; Index++) Sum = (UINT8)(Sum + Bytes[Index]);
  Sum = (UINT8)(Sum - Header.State - Header.IntegrityCheck.File);
  return Sum == 0;
}

// What the walk needs of a volume header. Flash may be unaligned where a
// PEIM reports a volume, so the fields are copied out.
struct VOLUME_VIEW {
  UINT64 Base;
  UINT64 Length;  // FvLength, cut at 4 GiB so no address wraps
  BOOLEAN ErasePolarity;
  UINT64 FirstFile;  // offset of the first file
};

VOLUME_VIEW ReadVolume(EFI_PEI_FV_HANDLE VolumeHandle) {
  CONST UINT8 *Base = (CONST UINT8 *)VolumeHandle;
  VOLUME_VIEW View;
  View.Base = (UINTN)VolumeHandle;
  UINT64 Length = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, FvLength, Base);
  UINT32 Attributes = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, Attributes, Base);
  UINT16 HeaderLength = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength, Base);
  UINT16 ExtHeaderOffset = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset, Base);
  View.Length = Length < kAddressLimit - View.Base ? Length : kAddressLimit - View.Base;
  View.ErasePolarity = (Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  View.FirstFile = HeaderLength;
  if (ExtHeaderOffset != 0) {
    // An extended header that does not fit leaves no room for files.
    UINT32 ExtHeaderSize = 0;
    if ((UINT64)ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= View.Length) {
      ExtHeaderSize = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize, Base + ExtHeaderOffset);
    }
    View.FirstFile =
        ExtHeaderSize >= sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) ? (UINT64)ExtHeaderOffset + ExtHeaderSize : View.Length;
  }
  // Nor is there a file inside the volume's own fixed header: a header
  // length below it would hand out the volume's base as a file.
  if (View.FirstFile < offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap)) View.FirstFile = View.Length;
  return View;
}

}  // namespace

EFI_STATUS PeiFindFileEx(EFI_PEI_FV_HANDLE VolumeHandle, CONST EFI_GUID *FileName, EFI_FV_FILETYPE SearchType,
                         EFI_PEI_FILE_HANDLE *FileHandle, EFI_PEI_FILE_HANDLE *AprioriFile) {
  VOLUME_VIEW Volume = ReadVolume(VolumeHandle);
  UINT64 Offset = Volume.FirstFile;
  if (*FileHandle != nullptr && FileName == nullptr) {
    EFI_FFS_FILE_HEADER Current = ReadUnaligned<EFI_FFS_FILE_HEADER>(*FileHandle);
    UINT32 Size = EFI_SIZE24(Current.Size);
    // A handle the walk could not have returned cannot be stepped over.
    if (Size < kFileHeaderSize) return EFI_NOT_FOUND;
    Offset = (UINT64)(UINTN)*FileHandle - Volume.Base + Align8(Size);
  }

  // A volume too short for one file header holds no files; the subtraction
  // below would otherwise wrap.
  if (Volume.Length <= kFileHeaderSize) return EFI_NOT_FOUND;
  while (Offset < Volume.Length - kFileHeaderSize) {
    CONST UINT8 *File = (CONST UINT8 *)(UINTN)(Volume.Base + Offset);
    EFI_FFS_FILE_HEADER Header = ReadUnaligned<EFI_FFS_FILE_HEADER>(File);
    UINT8 State = FileState(Header.State, Volume.ErasePolarity);
    UINT32 Size = EFI_SIZE24(Header.Size);

    if (State == EFI_FILE_HEADER_INVALID) {
      Offset += kFileHeaderSize;
      continue;
    }
    if (State != EFI_FILE_DELETED && !IsValidState(State)) return EFI_NOT_FOUND;
    if (IsValidState(State) && !HeaderChecksumOk(Header)) return EFI_NOT_FOUND;
    // A size that cannot hold the header would stall the walk, and one that
    // runs past the volume would let readers leave it: both end the search.
    if (Size < kFileHeaderSize || Offset + Size > Volume.Length) return EFI_NOT_FOUND;

    if (IsValidState(State)) {
      BOOLEAN Match;
      if (FileName != nullptr) {
        Match = CompareGuid(&Header.Name, FileName);
      } else if (SearchType == PEI_SEARCH_TYPE_PEIM) {
        Match = Header.Type == EFI_FV_FILETYPE_PEIM || Header.Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
        if (!Match && AprioriFile != nullptr && Header.Type == EFI_FV_FILETYPE_FREEFORM &&
            CompareGuid(&Header.Name, &kAprioriFileName)) {
          *AprioriFile = (EFI_PEI_FILE_HANDLE)File;
        }
      } else {
        Match = SearchType == EFI_FV_FILETYPE_ALL || Header.Type == SearchType;
      }
      if (Match) {
        *FileHandle = (EFI_PEI_FILE_HANDLE)File;
        return EFI_SUCCESS;
      }
    }
    Offset += Align8(Size);
  }
  return EFI_NOT_FOUND;
}

BOOLEAN PeiFindOwnerVolume(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_FV_HANDLE *VolumeHandle) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(ReadServicesPointer());
  UINTN Handle = (UINTN)FileHandle;
  for (UINT32 Index = 0; Index < Private->FvCount && Index < PEI_CORE_MAX_FV; Index++) {
    UINTN Base = (UINTN)Private->Fv[Index].FvHeader;
    UINT64 Length = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, FvLength, Base);
    if (Base < Handle && (UINT64)Handle < (UINT64)Base + (UINT32)Length) {
      *VolumeHandle = (EFI_PEI_FV_HANDLE)Base;
      return TRUE;
    }
  }
  return FALSE;
}

extern "C" EFI_STATUS EFIAPI PeiFfsFindNextFile(CONST EFI_PEI_SERVICES **, EFI_FV_FILETYPE SearchType,
                                                CONST EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  return PeiFindFileEx(FvHandle, nullptr, SearchType, FileHandle, nullptr);
}

extern "C" EFI_STATUS EFIAPI PeiFfsFindFileByName(CONST EFI_GUID *FileName, CONST EFI_PEI_FV_HANDLE VolumeHandle,
                                                  EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || VolumeHandle == nullptr || FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = PeiFindFileEx(VolumeHandle, FileName, 0, FileHandle, nullptr);
  if (Status == EFI_NOT_FOUND) *FileHandle = nullptr;
  return Status;
}

extern "C" EFI_STATUS EFIAPI PeiFfsGetFileInfo(CONST EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  EFI_PEI_FV_HANDLE Volume = nullptr;
  if (!PeiFindOwnerVolume(FileHandle, &Volume)) return EFI_INVALID_PARAMETER;
  UINT32 Attributes = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, Attributes, Volume);
  EFI_FFS_FILE_HEADER Header = ReadUnaligned<EFI_FFS_FILE_HEADER>(FileHandle);
  if (!IsValidState(FileState(Header.State, (Attributes & EFI_FVB2_ERASE_POLARITY) != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Size = EFI_SIZE24(Header.Size);
  // BufferSize would wrap below the header.
  if (Size < kFileHeaderSize) return EFI_INVALID_PARAMETER;
  FileInfo->FileName = Header.Name;
  FileInfo->FileType = Header.Type;
  FileInfo->FileAttributes = Header.Attributes;
  FileInfo->Buffer = (UINT8 *)FileHandle + kFileHeaderSize;
  FileInfo->BufferSize = Size - kFileHeaderSize;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo) {
  if (VolumeInfo == nullptr) return EFI_INVALID_PARAMETER;
  VolumeInfo->FvAttributes = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, Attributes, VolumeHandle);
  VolumeInfo->FvFormat = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid, VolumeHandle);
  VolumeInfo->FvStart = VolumeHandle;
  VolumeInfo->FvSize = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, FvLength, VolumeHandle);
  UINT16 ExtHeaderOffset = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset, VolumeHandle);
  // Like the file walk, believe an extended header only inside the volume;
  // one that is not leaves FvName as the caller gave it.
  if (ExtHeaderOffset != 0 &&
      (UINT64)ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= ReadVolume(VolumeHandle).Length) {
    VolumeInfo->FvName =
        READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_EXT_HEADER, FvName, (CONST UINT8 *)VolumeHandle + ExtHeaderOffset);
  }
  return EFI_SUCCESS;
}
