// The manager's life: created and judged in hook list A, installed as a PPI,
// and after the switch to memory re-pointed to its tables in a GUID HOB.
#include "cmos/cmos_manager.h"

#include "cmos/cmos_access.h"
#include "cmos/cmos_platform_checks.h"
#include "cmos_manager_hob.h"
#include "platform/base_lib.h"
#include "ppi/permanent_memory.h"

namespace {

constexpr EFI_GUID kManagerPpiGuid = CMOS_MANAGER_PPI_GUID;
constexpr EFI_GUID kManagerHobGuid = CMOS_MANAGER_HOB_GUID;
constexpr EFI_GUID kHobReadyGuid = CMOS_MANAGER_HOB_READY_GUID;
constexpr EFI_GUID kPermanentMemoryGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

// Each descriptor here is a list of one entry, so it carries the terminate flag itself; without it
// the PPI search would read past it into the record's other fields.
constexpr UINTN kDescriptorFlags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

// A new record before its services pointer and its own address are filled in.
constinit CONST CMOS_MANAGER_PPI kManagerTemplate = {
    .Read = CmosRead,
    .Write = CmosWrite,
    .GetRegisterToken = CmosGetRegisterToken,
    .GetLegacyStatus = CmosGetLegacyStatus,
    .GetTime = CmosGetTime,
    .SetTime = CmosSetTime,
    .InstallInterface = CmosInstallInterface,
    .GetValidManager = CmosGetValidManager,
    .InterfaceGuid = CMOS_MANAGER_PPI_GUID,
    .InterfaceDescriptor = {kDescriptorFlags, (EFI_GUID *)&kManagerPpiGuid, nullptr},
    .FirstManagedRegister = CMOS_FIRST_MANAGED_REGISTER,
    .LastManagedRegister = CMOS_LAST_MANAGED_REGISTER,
    .TokenTable = gCmosTokenTable.Entries,
    .TokenCount = CMOS_TOKEN_COUNT,
    // Buffered writes never reach this constant image: they need a copy.
    .DefaultsImage = (UINT16 *)gCmosDefaultsImage.Entries,
    .DefaultsCount = CMOS_DEFAULTS_COUNT,
    .NoChecksumList = gCmosNoChecksumList.Entries,
    .NoChecksumCount = CMOS_NO_CHECKSUM_COUNT,
    .PersistentList = gCmosPersistentList.Entries,
    .PersistentCount = CMOS_PERSISTENT_COUNT,
    .BufferedMode = CmosBufferedMode,
    .ComputeChecksum = CmosComputeChecksum,
    .ReadChecksum = CmosReadChecksum,
    .WriteChecksum = CmosWriteChecksum,
    .LoadDefaults = CmosLoadDefaults,
    .SetStatus = CmosSetStatus,
    .ClearStatus = CmosClearStatus,
    .AllSet = CmosAllSet,
    .AnySet = CmosAnySet,
    .WriteManagerAddress = CmosWriteManagerAddress,
    .ReadManagerAddress = CmosReadManagerAddress,
};

// The descriptors sit at pointer-aligned offsets of the packed record.
EFI_PEI_PPI_DESCRIPTOR *InterfaceDescriptorOf(CMOS_MANAGER_PPI *Record) {
  return (EFI_PEI_PPI_DESCRIPTOR *)((UINT8 *)Record + offsetof(CMOS_MANAGER_PPI, InterfaceDescriptor));
}

// The template leaves this descriptor zeroed. PublishManagerHob fills it in, and it sits in the
// record because the PPI database keeps a pointer to an installed descriptor, not a copy.
EFI_PEI_PPI_DESCRIPTOR *HobReadyDescriptorOf(CMOS_MANAGER_PPI *Record) {
  return (EFI_PEI_PPI_DESCRIPTOR *)((UINT8 *)Record + offsetof(CMOS_MANAGER_PPI, HobReadyDescriptor));
}

// NULL comes back both for a failed search and for a successful one that yields no pointer; Status
// lets the caller tell the two apart.
CMOS_MANAGER_PPI *LocateManager(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS *Status) {
  CMOS_MANAGER_PPI *Record = nullptr;
  *Status = (*PeiServices)->LocatePpi(PeiServices, &kManagerPpiGuid, 0, nullptr, (VOID **)&Record);
  return EFI_ERROR(*Status) ? nullptr : Record;
}

// Writes the bits in both cases, so the outcome does not depend on what the status word held
// before.
VOID SetOrClear(CMOS_MANAGER_PPI *Record, BOOLEAN Condition, UINT32 Bits) {
  if (Condition) {
    CmosSetStatus(Record, Bits);
  } else {
    CmosClearStatus(Record, Bits);
  }
}

// The length comes from Count alone and ROOM is not consulted, so Count must not exceed ROOM.
template <UINT16 ROOM>
VOID CopyTable(UINT16 (&Area)[ROOM], CONST UINT16 *Table, UINT16 Count) {
  CopyMem(Area, Table, (UINTN)Count * sizeof(UINT16));
}

// The HOB takes the status, the checksum and copies of the four tables,
// and the record works on those copies from then on. Without room for it
// the record keeps its tables and nothing is announced.
VOID PublishManagerHob(CMOS_MANAGER_PPI *Record) {
  CONST EFI_PEI_SERVICES **PeiServices = Record->PeiServices;
  VOID *Created = nullptr;
  // Returning here leaves Record->Hob unset, and CmosWriteChecksum then skips its HOB copy.
  if (EFI_ERROR(
          (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, CMOS_MANAGER_HOB_LENGTH, &Created))) {
    return;
  }
  CMOS_MANAGER_HOB *Hob = (CMOS_MANAGER_HOB *)Created;
  Hob->Header.Name = kManagerHobGuid;
  CMOS_MANAGER_HOB_DATA &Data = Hob->Data;
  // The tables may be shorter than their areas; zeroing first gives the unused tails a defined
  // content for the next phase.
  SetMem(&Data, sizeof(Data), 0);
  Data.Status = Record->Status;
  Data.Checksum = Record->Checksum;
  Data.FirstManagedRegister = Record->FirstManagedRegister;
  Data.LastManagedRegister = Record->LastManagedRegister;
  Data.TokenCount = Record->TokenCount;
  Data.DefaultsCount = Record->DefaultsCount;
  Data.NoChecksumCount = Record->NoChecksumCount;
  Data.PersistentCount = Record->PersistentCount;
  CopyTable(Data.TokenTable, Record->TokenTable, Record->TokenCount);
  CopyTable(Data.DefaultsImage, Record->DefaultsImage, Record->DefaultsCount);
  CopyTable(Data.NoChecksumList, Record->NoChecksumList, Record->NoChecksumCount);
  CopyTable(Data.PersistentList, Record->PersistentList, Record->PersistentCount);
  // The pointers move only after all four copies are made, since the old tables are the source.
  // DefaultsImage then no longer equals the firmware's constant image, so CmosBufferedAccess stops
  // answering EFI_WRITE_PROTECTED and buffered writes land in the HOB.
  Record->TokenTable = Data.TokenTable;
  Record->DefaultsImage = Data.DefaultsImage;
  Record->NoChecksumList = Data.NoChecksumList;
  Record->PersistentList = Data.PersistentList;
  // From here on CmosWriteChecksum also stores each new sum in the HOB, so Data.Checksum follows
  // later changes.
  Record->Hob = Hob;

  EFI_PEI_PPI_DESCRIPTOR *Ready = HobReadyDescriptorOf(Record);
  *Ready = {kDescriptorFlags, (EFI_GUID *)&kHobReadyGuid, nullptr};
  (*PeiServices)->InstallPpi(PeiServices, Ready);
}

}  // namespace

CMOS_MANAGER_PPI *CmosFindOrCreateManager(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status;
  if (CMOS_MANAGER_PPI *Found = LocateManager(PeiServices, &Status)) {
    CmosSetStatus(Found, CMOS_STS_REENTERED);
    return Found;
  }
  VOID *Block = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, sizeof(CMOS_MANAGER_PPI), &Block))) return nullptr;
  CMOS_MANAGER_PPI *Record = (CMOS_MANAGER_PPI *)Block;
  CopyMem(Record, &kManagerTemplate, sizeof(*Record));
  Record->PeiServices = PeiServices;
  InterfaceDescriptorOf(Record)->Ppi = Record;
  CmosSetStatus(Record, CMOS_STS_VALID);

  SetOrClear(Record, !EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kPermanentMemoryGuid, 0, nullptr, nullptr)),
             CMOS_STS_MEMORY);
  SetOrClear(Record, CmosBatteryGoodCheck(PeiServices), CMOS_STS_USABLE);
  if (CmosFirstBootCheck(PeiServices)) CmosSetStatus(Record, CMOS_STS_FIRST_BOOT);
  if (CmosDefaultsOnFirstBootCheck(PeiServices)) CmosSetStatus(Record, CMOS_STS_DEFAULTS_ON_FIRST_BOOT);
  if (CmosBspCheck(PeiServices)) CmosSetStatus(Record, CMOS_STS_BSP);
  CmosSetStatus(Record, CMOS_STS_DEFAULTS_ON_BAD);
  UINT16 Checksum = 0;
  (VOID) CmosComputeChecksum(Record, &Checksum);
  Record->Checksum = Checksum;
  SetOrClear(Record, !RtcPowerGood(PeiServices), CMOS_STS_POWER_LOST);
  return Record;
}

// The outcome is kept in the status word as well as returned; the pre-memory hook ignores the
// return value and tests CMOS_STS_INSTALLED.
extern "C" EFI_STATUS EFIAPI CmosInstallInterface(CMOS_MANAGER_PPI *This) {
  EFI_STATUS Status = (*This->PeiServices)->InstallPpi(This->PeiServices, InterfaceDescriptorOf(This));
  if (!EFI_ERROR(Status)) {
    CmosSetStatus(This, CMOS_STS_INSTALLED);
  } else {
    CmosSetStatus(This, CMOS_STS_INSTALL_FAILED);
    CmosClearStatus(This, CMOS_STS_INSTALLED);
  }
  return Status;
}

extern "C" CMOS_MANAGER_PPI *EFIAPI CmosGetValidManager(CMOS_MANAGER_PPI *This) {
  return CmosAnySet(This, CMOS_STS_VALID) ? This : nullptr;
}

// Later phases find the manager through this address.
extern "C" EFI_STATUS EFIAPI CmosWriteManagerAddress(CMOS_MANAGER_PPI *This, UINT32 Value) {
  if (Value == 0) Value = (UINT32)(UINTN)CmosGetValidManager(This);
  if (!CmosAnySet(This, CMOS_STS_USABLE)) return EFI_DEVICE_ERROR;
  // The four registers are the manager's own, always within the bank.
  for (UINT32 Index = 0; Index < sizeof(UINT32); Index++) {
    UINT8 Byte = (UINT8)(Value >> (8 * (sizeof(UINT32) - 1 - Index)));
    (VOID) CmosPhysicalAccess(This, CMOS_OPERATION_WRITE, (UINT16)(CMOS_MANAGER_ADDRESS_REGISTER + Index), 0xFF, &Byte);
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI CmosReadManagerAddress(CMOS_MANAGER_PPI *This, UINT32 *Value) {
  if (!CmosAnySet(This, CMOS_STS_USABLE)) return EFI_DEVICE_ERROR;
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 Address = 0;
  for (UINT32 Index = 0; Index < sizeof(UINT32); Index++) {
    UINT8 Byte = 0;
    (VOID) CmosPhysicalAccess(This, CMOS_OPERATION_READ, (UINT16)(CMOS_MANAGER_ADDRESS_REGISTER + Index), 0xFF, &Byte);
    Address = Address << 8 | Byte;
  }
  *Value = Address;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI CmosManagerPreMemoryHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  CMOS_MANAGER_PPI *Record = CmosFindOrCreateManager(PeiServices);
  if (Record == nullptr || !CmosAnySet(Record, CMOS_STS_VALID)) return EFI_UNSUPPORTED;
  if (CmosAnySet(Record, CMOS_STS_REENTERED)) return EFI_SUCCESS;

  // Each step leaves its outcome in the status bits, which the steps after
  // it and the hook's own result go by; their statuses say no more.
  if (CmosAllSet(Record, CMOS_STS_USABLE | CMOS_STS_BSP)) {
    if (CmosAllSet(Record, CMOS_STS_FIRST_BOOT | CMOS_STS_DEFAULTS_ON_FIRST_BOOT)) (VOID) CmosLoadDefaults(Record);
    (VOID) CmosWriteManagerAddress(Record, 0);
  }
  // Loading defaults clears a bad checksum but not lost power, so a first
  // boot after a power loss loads them a second time here.
  if (CmosAnySet(Record, CMOS_STS_BAD_CHECKSUM | CMOS_STS_POWER_LOST)) {
    if (CmosAllSet(Record, CMOS_STS_USABLE | CMOS_STS_DEFAULTS_ON_BAD)) {
      (VOID) CmosLoadDefaults(Record);
      (VOID) CmosBufferedMode(Record, CMOS_BUFFERED_LEAVE);
    } else {
      // A chip that cannot take defaults is not trusted: every later token
      // access works on the defaults image.
      (VOID) CmosBufferedMode(Record, CMOS_BUFFERED_ENTER);
    }
  }
  // The loss is acted on (defaults loaded or the chip kept out of use) and
  // remembered in the status, the HOB and, on a usable chip, the latch
  // token; the chipset's latch has told all it can.
  if (CmosAnySet(Record, CMOS_STS_POWER_LOST)) RtcPowerFailureAcknowledge(PeiServices);
  (VOID) CmosInstallInterface(Record);
  return CmosAnySet(Record, CMOS_STS_INSTALLED) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

extern "C" EFI_STATUS EFIAPI CmosManagerPostMemoryHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status;
  CMOS_MANAGER_PPI *Record = LocateManager(PeiServices, &Status);
  if (Record == nullptr) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  Record->PeiServices = PeiServices;
  // Before any token access, which may reach the image in buffered mode.
  CmosFindMovedDefaults(Record);
  // The record moved with the HOB list: store where it is now. A chip that
  // is not usable keeps no address, which is all a failure would say.
  (VOID) CmosWriteManagerAddress(Record, (UINT32)(UINTN)Record);
  CmosSetStatus(Record, CMOS_STS_MEMORY);
  PublishManagerHob(Record);
  return EFI_SUCCESS;
}
