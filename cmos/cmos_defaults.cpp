// The defaults image: loading it into the chip, and buffered mode, in which
// token accesses work on the image instead of a chip that cannot be trusted.
#include "cmos/cmos_access.h"
#include "cmos/cmos_manager.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"

namespace {

constexpr EFI_GUID kBufferedDefaultsGuid = CMOS_BUFFERED_DEFAULTS_HOB_GUID;

BOOLEAN IsPersistent(CONST CMOS_MANAGER_PPI *Record, UINT16 Register) {
  return CmosListHas(Record->PersistentList, Record->PersistentCount, Register);
}

// The entry LoadDefaults uses for a managed register that is not persistent:
// one per such register from the first upwards, after the placeholder.
UINT16 DefaultsEntryOf(CONST CMOS_MANAGER_PPI *Record, UINT16 Register) {
  UINT16 Entry = (UINT16)(1 + Register - Record->FirstManagedRegister);
  for (UINT16 Index = 1; Index < Record->PersistentCount; Index++) {
    UINT16 Persistent = Record->PersistentList[Index];
    if (Persistent >= Record->FirstManagedRegister && Persistent < Register) Entry--;
  }
  return Entry;
}

// The firmware's own image is constant data: buffered mode can read it but
// not write it.
BOOLEAN ImageIsConstant(CONST CMOS_MANAGER_PPI *Record) { return Record->DefaultsImage == gCmosDefaultsImage.Entries; }

}  // namespace

// A persistent register has no entry: it holds what must outlast the boot,
// which no image can stand in for. It stays on the chip while the RAM is
// usable and is refused like any raw register access when it is not.
EFI_STATUS CmosBufferedAccess(CMOS_MANAGER_PPI *Record, UINT8 Operation, UINT16 Register, UINT8 Mask, UINT8 *Data) {
  if (Register < Record->FirstManagedRegister || Register > Record->LastManagedRegister) return EFI_INVALID_PARAMETER;
  if (IsPersistent(Record, Register)) {
    if (!CmosAnySet(Record, CMOS_STS_USABLE)) return EFI_DEVICE_ERROR;
    return CmosPhysicalAccess(Record, Operation, Register, Mask, Data);
  }
  UINT16 Entry = DefaultsEntryOf(Record, Register);
  if (Entry >= Record->DefaultsCount) return EFI_NOT_FOUND;
  UINT8 Old = (UINT8)Record->DefaultsImage[Entry];
  if (Operation == CMOS_OPERATION_READ) {
    *Data = Old;
    return EFI_SUCCESS;
  }
  if (ImageIsConstant(Record)) return EFI_WRITE_PROTECTED;
  UINT8 New = (UINT8)((Old & ~Mask) | *Data);
  CMOS_CHECKSUM_UPDATE Update = CmosChecksumBeforeWrite(Record, Register, Old, New);
  Record->DefaultsImage[Entry] = (UINT16)((Record->DefaultsImage[Entry] & 0xFF00) | New);
  CmosChecksumAfterWrite(Record, Update);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI CmosLoadDefaults(CMOS_MANAGER_PPI *This) {
  // The defaults go to the chip, whatever mode the manager is in.
  BOOLEAN WasBuffered = CmosAnySet(This, CMOS_STS_BUFFERED);
  CmosClearStatus(This, CMOS_STS_BUFFERED);
  CmosSetStatus(This, CMOS_STS_CHECKSUM_LOCK);
  if (CmosAnySet(This, CMOS_STS_FIRST_BOOT)) CmosClearStatus(This, CMOS_STS_BAD_CHECKSUM);

  EFI_STATUS Status = EFI_SUCCESS;
  UINT16 Entry = 1;
  for (UINT32 Register = This->FirstManagedRegister; Register <= This->LastManagedRegister; Register++) {
    if (Entry >= This->DefaultsCount) {
      CmosSetStatus(This, CMOS_STS_DEFAULTS_SHORT);
      break;
    }
    if (IsPersistent(This, Register)) continue;
    UINT8 Default = (UINT8)This->DefaultsImage[Entry++];
    // A bad checksum with the no-checksum registers kept: their entries are
    // passed over.
    if (CmosAllSet(This, CMOS_STS_BAD_CHECKSUM | CMOS_STS_KEEP_UNCHECKED) &&
        CmosListHas(This->NoChecksumList, This->NoChecksumCount, Register)) {
      continue;
    }
    Status = CmosRegisterAccess(This, CMOS_OPERATION_WRITE, Register, 0xFF, &Default);
    if (EFI_ERROR(Status)) break;
  }

  if (EFI_ERROR(Status) || CmosAnySet(This, CMOS_STS_DEFAULTS_SHORT)) {
    Status = EFI_UNSUPPORTED;
  } else {
    // Neither fails when given a checksum to fill.
    UINT16 Checksum = 0;
    (VOID) CmosComputeChecksum(This, &Checksum);
    (VOID) CmosWriteChecksum(This, Checksum);
    CmosClearStatus(This, CMOS_STS_BAD_CHECKSUM);
  }
  if (WasBuffered) CmosSetStatus(This, CMOS_STS_BUFFERED);
  CmosClearStatus(This, CMOS_STS_CHECKSUM_LOCK);
  CmosSetStatus(This, CMOS_STS_DEFAULTS_LOADED);
  return Status;
}

// Without pool for the copy, buffered mode still keeps token accesses off the
// chip, over the firmware's own image: reads answer the defaults, writes are
// refused (EFI_WRITE_PROTECTED), and the call says so with
// EFI_OUT_OF_RESOURCES.
extern "C" EFI_STATUS EFIAPI CmosBufferedMode(CMOS_MANAGER_PPI *This, UINT32 Flags) {
  if ((Flags & CMOS_BUFFERED_ENTER) != 0 && (Flags & CMOS_BUFFERED_LEAVE) != 0) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_SUCCESS;
  if ((Flags & CMOS_BUFFERED_ENTER) != 0) {
    if (CmosAnySet(This, CMOS_STS_BUFFERED)) return EFI_SUCCESS;
    if (!CmosAnySet(This, CMOS_STS_MEMORY)) {
      // Pool that moves with the HOB list at the switch, in a GUID HOB: a
      // pool block's old address would lie in temporary RAM, gone by the
      // time the post-memory hook reads the image.
      UINTN Size = (UINTN)This->DefaultsCount * sizeof(UINT16);
      VOID *Copy = BuildGuidHob(This->PeiServices, &kBufferedDefaultsGuid, Size);
      if (Copy == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        CopyMem(Copy, This->DefaultsImage, Size);
        This->DefaultsImage = (UINT16 *)Copy;
      }
    }
    CmosSetStatus(This, CMOS_STS_BUFFERED);
    // As in LoadDefaults, neither can fail here.
    UINT16 Checksum = 0;
    (VOID) CmosComputeChecksum(This, &Checksum);
    This->Checksum = Checksum;
    (VOID) CmosWriteChecksum(This, Checksum);
  } else if ((Flags & CMOS_BUFFERED_LEAVE) != 0) {
    CmosClearStatus(This, CMOS_STS_BUFFERED);
  }
  return Status;
}

VOID CmosFindMovedDefaults(CMOS_MANAGER_PPI *Record) {
  if (ImageIsConstant(Record) || Record->Hob != nullptr) return;
  VOID *Cursor = nullptr;
  VOID *Copy = FindFirstGuidHob(Record->PeiServices, &kBufferedDefaultsGuid, &Cursor);
  if (Copy != nullptr) Record->DefaultsImage = (UINT16 *)Copy;
}
