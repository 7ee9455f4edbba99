#include "statuscode/error_log.h"

#include "pei_hob.h"
#include "platform/guid_hob.h"
#include "statuscode/status_code_map.h"

namespace {

constexpr EFI_GUID kDataStoreGuid = PEI_DATA_STORE_PPI_GUID;
constexpr EFI_GUID kPlatformNamespace = PLATFORM_DATA_NAMESPACE_GUID;
constexpr EFI_GUID kPendingRecordGuid = PEI_ERROR_LOG_HOB_GUID;
constexpr UINT32 kSlotKeys[ERROR_LOG_SLOT_COUNT] = {ERROR_LOG_SLOT1_KEY, ERROR_LOG_SLOT2_KEY, ERROR_LOG_SLOT3_KEY};
// Records taken from pending HOBs at one flush.
constexpr UINT32 kPendingRecordsStored = 3;

// The PEI core keeps a pointer to this descriptor, so it needs static storage. The terminate flag
// ends the list after this one entry.
constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR kDataStoreNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kDataStoreGuid,
    FlushErrorLog,
};

CONST PEI_DATA_STORE_PPI *LocateDataStore(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Ppi = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kDataStoreGuid, 0, nullptr, &Ppi))) return nullptr;
  return (CONST PEI_DATA_STORE_PPI *)Ppi;
}

[[nodiscard]] EFI_STATUS SetByte(CONST EFI_PEI_SERVICES **PeiServices, CONST PEI_DATA_STORE_PPI *Store, UINT32 Key,
                                 UINT8 Byte) {
  return Store->SetData(PeiServices, Key, &kPlatformNamespace, 1, &Byte);
}

// Any status other than success or EFI_NOT_FOUND counts as occupied, so a slot that cannot be read
// is passed over. The second byte, at Key + 1, plays no part.
BOOLEAN SlotFree(CONST EFI_PEI_SERVICES **PeiServices, CONST PEI_DATA_STORE_PPI *Store, UINT32 Key) {
  UINT8 Byte = 0;
  UINTN Size = 1;
  EFI_STATUS Status = Store->GetData(PeiServices, Key, &kPlatformNamespace, &Size, &Byte);
  return Status == EFI_NOT_FOUND || (Status == EFI_SUCCESS && Byte == 0);
}

// The error-log code chosen for an error code, or 0 for none.
UINT32 SelectErrorLogCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                          EFI_STATUS_CODE_VALUE Value) {
  // All mask bits must be set: 0x03808155 is returned as it is, while 0x03808055 lacks bit 8 and
  // goes to the map.
  if ((Value & ERROR_LOG_SELF_CODED_MASK) == ERROR_LOG_SELF_CODED_MASK) return Value;
  UINT32 Cursor = 0;
  UINT32 Row = 0;
  while (FindStatusCodeRow(PeiServices, Type, Value, &Cursor, &Row)) {
    // A matching row with code 0 does not end the search, as a later match may still carry one.
    if (StatusCodeMap[Row].ErrorLogCode != 0) return StatusCodeMap[Row].ErrorLogCode;
  }
  return 0;
}

[[nodiscard]] EFI_STATUS RecordErrorLogCode(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Code) {
  if (Code == 0) return EFI_SUCCESS;
  CONST PEI_DATA_STORE_PPI *Store = LocateDataStore(PeiServices);
  if (Store != nullptr) return StoreErrorRecord(PeiServices, (UINT8)Code, 0, Store);
  // Held until the store appears; without HOB space the code is lost.
  auto *Pending = (PEI_ERROR_LOG_HOB *)BuildGuidHob(PeiServices, &kPendingRecordGuid, sizeof(PEI_ERROR_LOG_HOB));
  if (Pending == nullptr) return EFI_OUT_OF_RESOURCES;
  *Pending = {};
  Pending->ErrorLogCode = Code;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StoreErrorRecord(CONST EFI_PEI_SERVICES **PeiServices, UINT8 FirstByte, UINT8 SecondByte,
                            CONST PEI_DATA_STORE_PPI *Store) {
  for (UINT32 Key : kSlotKeys) {
    if (!SlotFree(PeiServices, Store, Key)) continue;
    // A slot the store refuses passes the record on to the next one.
    if (!EFI_ERROR(SetByte(PeiServices, Store, Key, FirstByte)) &&
        !EFI_ERROR(SetByte(PeiServices, Store, Key + 1, SecondByte))) {
      return EFI_SUCCESS;
    }
  }
  UINT8 Overflow[ERROR_LOG_OVERFLOW_SIZE] = {};
  UINTN Size = sizeof(Overflow);
  EFI_STATUS Status = Store->GetData(PeiServices, ERROR_LOG_OVERFLOW_KEY, &kPlatformNamespace, &Size, Overflow);
  if (Status == EFI_NOT_FOUND) {
    // Size may still hold the buffer size here, which would pass for a full item.
    Size = 0;
  } else if (EFI_ERROR(Status)) {
    return Status;
  }
  // When the item is full the new record is refused and the older ones stay.
  if (Size >= ERROR_LOG_OVERFLOW_SIZE) return EFI_OUT_OF_RESOURCES;
  // Whole records only: an odd byte left by someone else is overwritten, and
  // the item never grows past the buffer.
  UINTN At = ERROR_LOG_RECORD_SIZE * (Size / ERROR_LOG_RECORD_SIZE);
  // With two-byte records, a Size of 5 gives At 4: bytes 4 and 5 are set and the item becomes 6
  // bytes long.
  Overflow[At] = FirstByte;
  Overflow[At + 1] = SecondByte;
  return Store->SetData(PeiServices, ERROR_LOG_OVERFLOW_KEY, &kPlatformNamespace, At + ERROR_LOG_RECORD_SIZE, Overflow);
}

EFI_STATUS LogErrorCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                        UINT32, CONST EFI_GUID *, CONST EFI_STATUS_CODE_DATA *) {
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_ERROR_CODE) return EFI_SUCCESS;
  return RecordErrorLogCode(PeiServices, SelectErrorLogCode(PeiServices, Type, Value));
}

// The notify arguments are unused because the store is located afresh, which lets ErrorLogInit
// call this directly with null pointers.
extern "C" EFI_STATUS EFIAPI FlushErrorLog(EFI_PEI_SERVICES **Services, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  CONST EFI_PEI_SERVICES **PeiServices = (CONST EFI_PEI_SERVICES **)Services;
  CONST PEI_DATA_STORE_PPI *Store = LocateDataStore(PeiServices);
  if (Store == nullptr) return EFI_NOT_FOUND;
  // This has to precede the loop, since records stored below may themselves land in the overflow
  // item. The slots are not cleared.
  Store->SetData(PeiServices, ERROR_LOG_OVERFLOW_KEY, &kPlatformNamespace, 0, nullptr);

  VOID *Cursor = nullptr;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &Cursor)) || Cursor == nullptr) return EFI_NOT_FOUND;
  // The walk starts behind the first HOB, the PHIT.
  EFI_STATUS Result = EFI_SUCCESS;
  UINT32 Stored = 0;
  for (VOID *Data = FindNextGuidHob(PeiServices, &kPendingRecordGuid, &Cursor);
       Data != nullptr && Stored < kPendingRecordsStored;
       Data = FindNextGuidHob(PeiServices, &kPendingRecordGuid, &Cursor)) {
    // A HOB that fails the size check is skipped without using up one of the three places.
    if (!GuidHobHolds(Cursor, sizeof(PEI_ERROR_LOG_HOB))) continue;
    auto *Pending = (CONST PEI_ERROR_LOG_HOB *)Data;
    EFI_STATUS Status = StoreErrorRecord(PeiServices, (UINT8)Pending->ErrorLogCode, (UINT8)Pending->SecondByte, Store);
    Stored++;
    // The first failure is the one returned, but the remaining records are still tried.
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  return Result;
}

// Registering the callback already runs it against a store installed
// before: a second, direct flush would store every pending record again, one
// error filling two slots. The direct flush is for when the callback cannot
// be registered.
EFI_STATUS ErrorLogInit(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  if (EFI_ERROR((*PeiServices)->NotifyPpi(PeiServices, &kDataStoreNotify))) {
    return FlushErrorLog((EFI_PEI_SERVICES **)PeiServices, nullptr, nullptr);
  }
  return LocateDataStore(PeiServices) != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}
