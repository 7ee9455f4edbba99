// The NVRAM variable store: the checks on NVAR records, lookup, reading a
// variable's current data, enumeration over one store and over a list of
// stores, and the choice between the two copies in flash. Everything reads
// the store in place and stays inside the image it is given.
#pragma once

#include "nvram.h"

struct NVRAM_BUILD_CONFIG {
  UINT32 FlashErasedValue;
  UINT32 EmptyLink;
  UINT32 NvramBase;
  UINT32 NvramBackupBase;  // 0: no second copy
  UINT32 NvramSize;
  UINT32 NvramHeaderSize;
  UINT8 NvramBuildOption;
};

inline constexpr NVRAM_BUILD_CONFIG gNvramBuildConfig = {
    0xFFFFFFFFu, NVAR_EMPTY_LINK, NVRAM_MAIN_BASE, NVRAM_BACKUP_BASE, NVRAM_COPY_SIZE, NVRAM_HEADER_SIZE, 0,
};

inline constexpr UINT8 STORE_FLAG_NON_VOLATILE = 0x01;
inline constexpr UINT8 STORE_FLAG_DEFAULT_SET = 0x02;
inline constexpr UINT8 STORE_FLAG_SKIP_SHADOWED = 0x04;
inline constexpr UINT8 NVRAM_STORE_FLAGS = STORE_FLAG_NON_VOLATILE;
inline constexpr UINT8 DEFAULTS_STORE_FLAGS =
    STORE_FLAG_NON_VOLATILE | STORE_FLAG_DEFAULT_SET | STORE_FLAG_SKIP_SHADOWED;

// File-state bits that disqualify a copy.
inline constexpr UINT8 NVRAM_STATE_BAD_BITS = 0xF0;

struct NVRAM_NAME_INDEX;

struct NVRAM_STORE_INFO {
  CONST UINT8 *StoreBase;
  UINT32 StoreSize;
  CONST UINT8 *GuidTable;  // entry 0; entry n lies 16 * n bytes below
  CONST UINT8 *RecordLimit;
  CONST UINT8 *FirstRecord;
  CONST NVAR_HEADER *LastReturned;
  UINT8 StoreFlags;
  // In the first store of a list: the name index enumeration over the list
  // may use (nvram_name_index.h); NULL, and in the other stores, unused.
  NVRAM_NAME_INDEX *ListIndex;
};

VOID InitStoreInfo(NVRAM_STORE_INFO *Info, UINT32 HeaderSize, UINT8 Flags);

BOOLEAN IsRecordWellFormed(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info);
BOOLEAN IsRecordLive(CONST NVAR_HEADER *Record);
CONST NVAR_HEADER *NextWellFormedRecord(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info);
CONST NVAR_HEADER *NextLiveRecord(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info);
CONST NVAR_HEADER *FirstLiveRecord(CONST NVRAM_STORE_INFO *Info);
CONST NVAR_HEADER *FindChainEnd(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info);

// Address of the variable's current data, at the end of the head record's
// update chain, or NULL for a malformed head.
CONST UINT8 *GetRecordData(CONST NVAR_HEADER *Record, UINTN *DataSize, CONST NVRAM_STORE_INFO *Info);

BOOLEAN RecordMatches(CONST NVAR_HEADER *Record, CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINTN *NameBytes,
                      CONST NVRAM_STORE_INFO *Info);
BOOLEAN IsSameVariable(CONST NVAR_HEADER *A, CONST NVRAM_STORE_INFO *InfoA, CONST NVAR_HEADER *B,
                       CONST NVRAM_STORE_INFO *InfoB);
CONST NVAR_HEADER *FindVariableRecord(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINTN *NameBytes,
                                      CONST NVRAM_STORE_INFO *Info);
CONST NVAR_HEADER *FindSameVariable(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info,
                                    CONST NVRAM_STORE_INFO *Other);
[[nodiscard]] EFI_STATUS GetRecordAttributes(CONST NVAR_HEADER *Record, CONST NVRAM_STORE_INFO *Info,
                                             UINT32 *Attributes);

[[nodiscard]] EFI_STATUS StoreGetVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                          VOID *Data, CONST NVRAM_STORE_INFO *Info);
[[nodiscard]] EFI_STATUS StoresGetVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes,
                                           UINTN *DataSize, VOID *Data, UINT32 StoreCount,
                                           CONST NVRAM_STORE_INFO *Stores);
[[nodiscard]] EFI_STATUS CopyRecordName(CONST NVAR_HEADER *Record, CHAR16 *Buffer, UINTN *NameSize, EFI_GUID *Guid,
                                        NVRAM_STORE_INFO *Info);
[[nodiscard]] EFI_STATUS StoreNextRecord(CONST CHAR16 *Name, CONST EFI_GUID *Guid, NVRAM_STORE_INFO *Info,
                                         CONST NVAR_HEADER **Record);
[[nodiscard]] EFI_STATUS StoresGetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid, UINT32 StoreCount,
                                                   NVRAM_STORE_INFO *Stores, UINT32 *Cursor);

UINT8 GetStoreState(CONST UINT8 *Base, UINT32 Size);
// TRUE when the main copy is to be used; otherwise *BackupUsable tells
// whether the backup copy may stand in for it.
BOOLEAN SelectStoreCopy(CONST UINT8 *MainBase, UINT32 MainSize, CONST UINT8 *BackupBase, BOOLEAN *BackupUsable);
NVRAM_STORE_INFO *OpenDefaultsStore(CONST CHAR16 *SetName, CONST NVRAM_STORE_INFO *Main, NVRAM_STORE_INFO *New);
