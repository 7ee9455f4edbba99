// The two copies of the store in flash, the description of one searchable
// store, and the default sets kept as variables of the main store.
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "variables/nvar_layout.h"

namespace {

constexpr EFI_GUID kDefaultsVariableGuid = DEFAULTS_VARIABLE_GUID;

BOOLEAN IsUsableState(UINT8 State) { return (State & EFI_FILE_DATA_VALID) != 0 && (State & NVRAM_STATE_BAD_BITS) == 0; }

}  // namespace

UINT8 GetStoreState(CONST UINT8 *Base, UINT32 Size) {
  constexpr UINTN kHeaderLengthEnd = offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) + sizeof(UINT16);
  if (Base == nullptr || Size < kHeaderLengthEnd) return EFI_FILE_HEADER_INVALID;
  if (READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, FvLength, Base) != Size) return EFI_FILE_HEADER_INVALID;
  // A file header that would not lie inside the copy makes the copy bad
  // rather than sending the read past its end.
  UINTN FileHeader = READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength, Base);
  if (FileHeader + NVRAM_FILE_STATE_OFFSET >= Size) return EFI_FILE_HEADER_INVALID;
  UINT8 State = Base[FileHeader + NVRAM_FILE_STATE_OFFSET];
  if (gNvramBuildConfig.FlashErasedValue != 0) State = (UINT8)~State;
  return State == 0 ? EFI_FILE_HEADER_INVALID : State;
}

// The main copy gives way only to a backup that can stand in for it. A
// backup that is data-valid but also deleted or invalid cannot, so the main
// copy stays in use then instead of leaving no copy at all.
BOOLEAN SelectStoreCopy(CONST UINT8 *MainBase, UINT32 MainSize, CONST UINT8 *BackupBase, BOOLEAN *BackupUsable) {
  if (BackupUsable != nullptr) *BackupUsable = FALSE;
  if (BackupBase == nullptr) return TRUE;
  UINT8 Main = GetStoreState(MainBase, MainSize);
  UINT8 Backup = GetStoreState(BackupBase, MainSize);
  BOOLEAN BackupOk = IsUsableState(Backup);
  if (IsUsableState(Main) && ((Main & EFI_FILE_MARKED_FOR_UPDATE) == 0 || !BackupOk)) return TRUE;
  if (BackupUsable != nullptr) *BackupUsable = BackupOk;
  return FALSE;
}

VOID InitStoreInfo(NVRAM_STORE_INFO *Info, UINT32 HeaderSize, UINT8 Flags) {
  // Computed as a number: a store smaller than one GUID has no table, and
  // every GUID index in it is then rejected as lying below its record.
  Info->GuidTable = (CONST UINT8 *)((UINTN)Info->StoreBase + Info->StoreSize - NVAR_GUID_SIZE);
  Info->LastReturned = nullptr;
  Info->StoreFlags = Flags;
  Info->ListIndex = nullptr;
  Info->FirstRecord = Info->StoreBase + (HeaderSize < Info->StoreSize ? HeaderSize : Info->StoreSize);
  Info->RecordLimit = Info->StoreBase + Info->StoreSize;
  CONST NVAR_HEADER *First = FirstLiveRecord(Info);
  if (First == nullptr) {
    Info->RecordLimit = Info->FirstRecord;
  } else {
    // Leading deleted or data-only records are skipped once, here.
    Info->FirstRecord = RecordBytes(First);
  }
}

NVRAM_STORE_INFO *OpenDefaultsStore(CONST CHAR16 *SetName, CONST NVRAM_STORE_INFO *Main, NVRAM_STORE_INFO *New) {
  CONST NVAR_HEADER *Record = FindVariableRecord(SetName, &kDefaultsVariableGuid, nullptr, Main);
  if (Record == nullptr) return nullptr;
  UINTN Size = 0;
  CONST UINT8 *Data = GetRecordData(Record, &Size, Main);
  if (Data == nullptr) return nullptr;
  New->StoreBase = Data;
  New->StoreSize = (UINT32)Size;
  InitStoreInfo(New, 0, DEFAULTS_STORE_FLAGS);
  return New;
}
