#include "core/section.h"

#include "core/ppi_database.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/platform_data.h"
#include "platform/sec_platform_information.h"
#include "ppi/boot_in_recovery_mode.h"
#include "ppi/capsule_update_pending.h"
#include "ppi/cmos_check.h"
#include "ppi/cmos_manager.h"
#include "ppi/cpu_io.h"
#include "ppi/data_store.h"
#include "ppi/decompress.h"
#include "ppi/dxe_ipl.h"
#include "ppi/end_of_pei.h"
#include "ppi/firmware_volume_info.h"
#include "ppi/guided_section_extraction.h"
#include "ppi/load_file.h"
#include "ppi/loaded_image.h"
#include "ppi/pci_cfg2.h"
#include "ppi/pci_register_table.h"
#include "ppi/permanent_memory.h"
#include "ppi/progress_code.h"
#include "ppi/read_only_variable.h"
#include "ppi/read_only_variable2.h"
#include "ppi/recovery_module.h"
#include "ppi/reset.h"
#include "ppi/s3_resume.h"
#include "ppi/security2.h"
#include "ppi/stall.h"
#include "ppi/status_indicator.h"

namespace {

constexpr EFI_GUID kDecompressPpiGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
constexpr UINT32 kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr UINT32 kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);

// A GUID-defined section names the PPI that expands it, and flash decides
// that name. PPIs of these interfaces, whether this firmware installs them
// or only reads them, are never extraction PPIs: calling their first member
// as ExtractSection would run whatever it is with the wrong arguments, or
// jump into data. New interfaces of this firmware join the list.
constexpr EFI_GUID kNotExtractionPpis[] = {
    EFI_PEI_DECOMPRESS_PPI_GUID,
    EFI_PEI_LOAD_FILE_PPI_GUID,
    LOADED_IMAGE_PPI_GUID,
    EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID,
    EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID,
    EFI_DXE_IPL_PPI_GUID,
    EFI_PEI_SECURITY2_PPI_GUID,
    EFI_PEI_PROGRESS_CODE_PPI_GUID,
    EFI_PEI_CPU_IO_PPI_INSTALLED_GUID,
    EFI_PEI_PCI_CFG2_PPI_GUID,
    PCI_REGISTER_TABLE_PPI_GUID,
    EFI_PEI_READ_ONLY_VARIABLE_PPI_GUID,
    EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID,
    EFI_PEI_RESET_PPI_GUID,
    EFI_PEI_STALL_PPI_GUID,
    PEI_DATA_STORE_PPI_GUID,
    EFI_SEC_PLATFORM_INFORMATION_PPI_GUID,
    SEC_CPU_HEALTH_DATA_PPI_GUID,
    CMOS_MANAGER_PPI_GUID,
    PLATFORM_BYTE_03_PPI_GUID,
    PLATFORM_BYTES_050A_PPI_GUID,
    PLATFORM_BYTE_FF_PPI_GUID,
    PLATFORM_TABLE_PPI_GUID,
    EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID,
    PEI_CAPSULE_UPDATE_PENDING_PPI_GUID,
    EFI_PEI_END_OF_PEI_PHASE_PPI_GUID,
    EFI_PEI_RECOVERY_MODULE_PPI_GUID,
    EFI_PEI_S3_RESUME2_PPI_GUID,
    PEI_S3_RESUME_PPI_GUID,
    CMOS_CHECK_PPI_GUID,
    PEI_INDICATOR_MODE_PPI_GUID,
    PEI_INDICATOR_PORT_PPI_GUID,
    PEI_INDICATOR_OUTPUT_PPI_GUID,
    PEI_PROGRESS_INDICATOR_ENABLE_PPI_GUID,
};

// The extraction PPI installed under a GUID-defined section's definition,
// or NULL when there is none or the GUID names another kind of interface.
CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *LocateExtractionPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                                                 CONST EFI_GUID &Definition) {
  for (CONST EFI_GUID &Other : kNotExtractionPpis) {
    if (CompareGuid(&Definition, &Other)) return nullptr;
  }
  return (CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *)PeiLocateFirstPpi(PeiServices, &Definition);
}

// The search at nesting level Depth: the file's own stream is level 0, the
// contents of an encapsulation one more than the stream holding it.
[[nodiscard]] EFI_STATUS ProcessSectionAt(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                          CONST VOID *Section, UINTN SectionSize, VOID **SectionData,
                                          UINT32 *AuthenticationStatus, UINT32 Depth) {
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
    // Past the nesting bound an encapsulation counts as one that cannot be
    // expanded: the recursion stays within a small, fixed stack.
    BOOLEAN MayExpand = Depth < PEI_MAX_SECTION_NESTING;
    if (MayExpand && Type == EFI_SECTION_GUID_DEFINED && Size >= sizeof(EFI_GUID_DEFINED_SECTION)) {
      EFI_GUID Definition = READ_UNALIGNED_FIELD(EFI_GUID_DEFINED_SECTION, SectionDefinitionGuid, Current);
      CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *Extraction = LocateExtractionPpi(PeiServices, Definition);
      if (Extraction != nullptr && Extraction->ExtractSection != nullptr) {
        Status = Extraction->ExtractSection(Extraction, Current, &Buffer, &BufferSize, AuthenticationStatus);
      }
    } else if (MayExpand && Type == EFI_SECTION_COMPRESSION && Size >= sizeof(EFI_COMPRESSION_SECTION)) {
      CONST EFI_PEI_DECOMPRESS_PPI *Decompress =
          (CONST EFI_PEI_DECOMPRESS_PPI *)PeiLocateFirstPpi(PeiServices, &kDecompressPpiGuid);
      if (Decompress != nullptr) Status = Decompress->Decompress(Decompress, Current, &Buffer, &BufferSize);
    }
    // The search ends inside the first encapsulation that expands, whatever
    // it finds there.
    if (Status == EFI_SUCCESS && Buffer != nullptr) {
      return ProcessSectionAt(PeiServices, SectionType, Buffer, BufferSize, SectionData, AuthenticationStatus,
                              Depth + 1);
    }

    Parsed += (Size + 3) & ~(UINTN)3;
  }
  return EFI_NOT_FOUND;
}

// Walks a file's own stream as the search does, up to the first
// encapsulation: most files hold what is searched for before any. Returns
// the section of SectionType found there, or NULL with *Stop at the
// encapsulation where the search goes on, or at StreamSize where it ends.
CONST EFI_COMMON_SECTION_HEADER *FindBeforeEncapsulation(CONST UINT8 *Stream, UINTN StreamSize,
                                                         EFI_SECTION_TYPE SectionType, UINTN *Stop) {
  UINTN Parsed = 0;
  while (Parsed < StreamSize && StreamSize - Parsed >= kSectionHeaderSize) {
    CONST EFI_COMMON_SECTION_HEADER *Header = (CONST EFI_COMMON_SECTION_HEADER *)(Stream + Parsed);
    UINT32 Size = EFI_SIZE24(Header->Size);
    if (Size < kSectionHeaderSize || Size > StreamSize - Parsed) break;
    if (Header->Type == SectionType) return Header;
    if (Header->Type == EFI_SECTION_GUID_DEFINED || Header->Type == EFI_SECTION_COMPRESSION) {
      *Stop = Parsed;
      return nullptr;
    }
    Parsed += (Size + 3) & ~(UINTN)3;
  }
  *Stop = StreamSize;
  return nullptr;
}

}  // namespace

UINT32 PeiSectionDataSize(CONST VOID *SectionData) {
  CONST EFI_COMMON_SECTION_HEADER *Header = (CONST EFI_COMMON_SECTION_HEADER *)SectionData - 1;
  return EFI_SIZE24(Header->Size) - kSectionHeaderSize;
}

EFI_STATUS PeiProcessSection(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType, CONST VOID *Section,
                             UINTN SectionSize, VOID **SectionData, UINT32 *AuthenticationStatus) {
  return ProcessSectionAt(PeiServices, SectionType, Section, SectionSize, SectionData, AuthenticationStatus, 0);
}

EFI_STATUS PeiFindSection(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                          EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, BOOLEAN *InOwnStream) {
  CONST UINT8 *Stream = (CONST UINT8 *)FileHandle + kFileHeaderSize;
  UINT32 FileSize = EFI_SIZE24((CONST UINT8 *)FileHandle + offsetof(EFI_FFS_FILE_HEADER, Size));
  UINTN StreamSize = FileSize > kFileHeaderSize ? FileSize - kFileHeaderSize : 0;
  if (InOwnStream != nullptr) *InOwnStream = FALSE;
  UINTN Stop = 0;
  CONST EFI_COMMON_SECTION_HEADER *Found = FindBeforeEncapsulation(Stream, StreamSize, SectionType, &Stop);
  if (Found != nullptr) {
    if (InOwnStream != nullptr) *InOwnStream = TRUE;
    *SectionData = (VOID *)(Found + 1);
    return EFI_SUCCESS;
  }
  if (Stop == StreamSize) {
    *SectionData = nullptr;
    return EFI_NOT_FOUND;
  }
  // The search goes on where the walk stopped, as the search of the whole
  // stream would: the walk's offsets keep the stream's 4-byte steps.
  UINT32 AuthenticationStatus = 0;
  return PeiProcessSection(PeiServices, SectionType, Stream + Stop, StreamSize - Stop, SectionData,
                           &AuthenticationStatus);
}

extern "C" EFI_STATUS EFIAPI PeiFfsFindSectionData(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                                   EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  return PeiFindSection(PeiServices, SectionType, FileHandle, SectionData);
}
