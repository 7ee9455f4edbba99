/*
 * The PEI services table, PPI and notify descriptors, the SEC hand-off record
 * and the records the services fill in.
 */
#ifndef PEI_SERVICES_H_
#define PEI_SERVICES_H_

#include "efi_types.h"

/* Modules call the PEI core through a table of function pointers at fixed offsets. Interfaces are
   published as lists of descriptors that pair a GUID with a pointer; notify descriptors, which
   have the same shape, ask for a call when a GUID appears. The hand-off record describes the boot
   volume, temporary RAM and stack at entry, while the information records and the status code
   header carry data across individual calls. Separately built modules share these layouts, so
   assertions pin them. */
typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct _EFI_PEI_CPU_IO_PPI EFI_PEI_CPU_IO_PPI;
typedef struct _EFI_PEI_PCI_CFG2_PPI EFI_PEI_PCI_CFG2_PPI;
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;

typedef VOID *EFI_PEI_FV_HANDLE;
typedef VOID *EFI_PEI_FILE_HANDLE;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT32 EFI_FVB_ATTRIBUTES_2;

/* Descriptor flags. */
#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001u
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010u
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020u
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040u
/* Mask of both notify kinds, 0x20 | 0x40; a nonzero result tells a notify descriptor from a PPI
   descriptor. */
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060u
/* Lists carry no count. The last real entry has this bit as well as its kind, for example
   0x80000010, so it is handled before the walk stops; without the bit a walk would run past the
   array. */
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000u

typedef struct {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;
EFI_STATIC_ASSERT(sizeof(EFI_PEI_PPI_DESCRIPTOR) == (sizeof(VOID *) == 4 ? 12 : 24), "PPI descriptor: three words");

typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

/* Flags, Guid and the third word sit at the same offsets as in a PPI descriptor, so one walker can
   match either by GUID. Flags must be tested before the third word is used, since here it is a
   function to call. */
struct _EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
EFI_STATIC_ASSERT(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == sizeof(EFI_PEI_PPI_DESCRIPTOR),
                  "notify descriptor: three words, matched like a PPI descriptor");

/* Entry point of a PEIM, of a hook, and of the core's hook-list runners. */
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

/* Extended status code data header. */
typedef struct {
  /* HeaderSize is where the payload begins and Size counts only the payload: a plain header with 8
     data bytes has 20 and 8, and spans 28 bytes. */
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
} EFI_STATUS_CODE_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_STATUS_CODE_DATA) == 20, "EFI_STATUS_CODE_DATA is 20 bytes");

/* Status code types and severities. */
#define EFI_STATUS_CODE_TYPE_MASK 0x000000FFu
/* Severity values overlap as bits: 0x90000000 contains 0x80000000. Compare the masked byte as a
   whole rather than testing one bit. 0x90000002 splits into unrecovered severity and type 2, an
   error code. */
#define EFI_STATUS_CODE_SEVERITY_MASK 0xFF000000u
#define EFI_PROGRESS_CODE 0x00000001u
#define EFI_ERROR_CODE 0x00000002u
#define EFI_DEBUG_CODE 0x00000003u
#define EFI_ERROR_MINOR 0x40000000u
#define EFI_ERROR_MAJOR 0x80000000u
#define EFI_ERROR_UNRECOVERED 0x90000000u

typedef struct {
  UINT16 DataSize;
  EFI_PEI_FV_HANDLE BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  VOID *TemporaryRamBase;
  UINTN TemporaryRamSize;
  VOID *PeiTemporaryRamBase;
  UINTN PeiTemporaryRamSize;
  VOID *StackBase;
  UINTN StackSize;
} EFI_SEC_PEI_HAND_OFF;
EFI_STATIC_ASSERT(sizeof(EFI_SEC_PEI_HAND_OFF) == (sizeof(VOID *) == 4 ? 36 : 72), "SEC hand-off: DataSize, 8 words");
EFI_STATIC_ASSERT(offsetof(EFI_SEC_PEI_HAND_OFF, PeiTemporaryRamBase) == 5 * sizeof(VOID *),
                  "PEI temporary RAM base after the volume and the whole temporary RAM");

typedef struct {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
} EFI_FV_FILE_INFO;
EFI_STATIC_ASSERT(sizeof(EFI_FV_FILE_INFO) == (sizeof(VOID *) == 4 ? 32 : 40), "file info: 32 bytes on IA-32");

typedef struct {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  VOID *FvStart;
  /* Stays at offset 40 on IA-32 whether the compiler aligns UINT64 to 4 or 8, as 4 + 16 + 16 + 4
     already makes 40. */
  UINT64 FvSize;
} EFI_FV_INFO;
EFI_STATIC_ASSERT(sizeof(EFI_FV_INFO) == (sizeof(VOID *) == 4 ? 48 : 56), "volume info: 48 bytes on IA-32");

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  /* Computed over HeaderSize bytes with this field taken as zero, so changing a slot in the table
     makes the stored value stale. */
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");

#define PEI_SERVICES_SIGNATURE 0x5652455320494550ull /* "PEI SERV" */
#define PEI_SERVICES_REVISION 0x00010000u

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
/* Instance counts from zero among the PPIs with the same GUID; a caller visits each of them by
   raising it until the call fails. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                               CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
/* Length has the width of HobLength in the HOB header and includes that header, so one HOB cannot
   exceed 65535 bytes. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                               VOID **Hob);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_VOLUME2)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                          EFI_PEI_FV_HANDLE *VolumeHandle);
/* FileHandle is read as well as written: NULL starts at the first file, and the previous result
   continues after it. A caller has to clear it before the first call. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_FILE2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        EFI_FV_FILETYPE SearchType, CONST EFI_PEI_FV_HANDLE FvHandle,
                                                        EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                                                           VOID **SectionData);
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PEI_MEMORY)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
/* Pages counts 4 KiB units, not bytes: 3 asks for 12288 bytes. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                   UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
typedef VOID(EFIAPI *EFI_PEI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
typedef VOID(EFIAPI *EFI_PEI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                       EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                       CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RESET_SYSTEM)(CONST EFI_PEI_SERVICES **PeiServices);
/* This type and the three after it take no services pointer, so an implementation has to reach the
   table or its private data by another route. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_BY_NAME)(CONST EFI_GUID *FileName, CONST EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO)(CONST EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_VOLUME_INFO)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REGISTER_FOR_SHADOW)(EFI_PEI_FILE_HANDLE FileHandle);

/* The 24 service slots, in their fixed order. */
struct _EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  /* Callers are compiled against slot offsets, so an entry can be neither moved nor removed. On
     IA-32 InstallPpi is at 24 and FfsFindNextVolume, eight slots on, at 24 + 8 * 4 = 56. */
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  /* A data pointer among function slots, as is PciCfg; each still fills one pointer-sized slot and
     counts towards the 24. */
  EFI_PEI_CPU_IO_PPI *CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg;
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
};
EFI_STATIC_ASSERT(sizeof(EFI_PEI_SERVICES) == sizeof(EFI_TABLE_HEADER) + 24 * sizeof(VOID *),
                  "24 pointer-sized service slots follow the header");
EFI_STATIC_ASSERT(sizeof(VOID *) != 4 || sizeof(EFI_PEI_SERVICES) == 120, "the IA-32 services table is 120 bytes");
/* Catches a slot added or dropped before the last one: the offset is 116 with 4-byte pointers and
   208 with 8-byte ones. */
EFI_STATIC_ASSERT(offsetof(EFI_PEI_SERVICES, RegisterForShadow) == 24 + 23 * sizeof(VOID *),
                  "RegisterForShadow is the last slot");

#endif /* PEI_SERVICES_H_ */
