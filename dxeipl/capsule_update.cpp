#include "dxeipl/capsule_update.h"

#include "platform/base_lib.h"
#include "platform/locate_ppi.h"
#include "platform/primitives.h"
#include "ppi/capsule_update_pending.h"
#include "ppi/read_only_variable2.h"

namespace {

constexpr EFI_GUID kPendingPpiGuid = PEI_CAPSULE_UPDATE_PENDING_PPI_GUID;
constexpr EFI_GUID kVariablePpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
constexpr EFI_GUID kVariableGuid = CAPSULE_UPDATE_VARIABLE_GUID;
constexpr Ucs2Literal kVariableName = Ucs2Literal("QelCapUp");

constinit CONST EFI_PEI_PPI_DESCRIPTOR kPendingDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kPendingPpiGuid,
    nullptr,
};

UINT8 ReadCmos(UINT8 Index) {
  PortOut8(CAPSULE_CMOS_INDEX_PORT, Index);
  return PortIn8(CAPSULE_CMOS_DATA_PORT);
}

VOID WriteCmos(UINT8 Index, UINT8 Value) {
  PortOut8(CAPSULE_CMOS_INDEX_PORT, Index);
  PortOut8(CAPSULE_CMOS_DATA_PORT, Value);
}

}  // namespace

EFI_STATUS ReadCapsuleMarker(VOID) {
  if (ReadCmos(CAPSULE_CMOS_MARKER) != 0) {
    // Seen by the boot before: the signal is spent.
    for (UINT8 Index = CAPSULE_CMOS_MARKER; Index >= CAPSULE_CMOS_VALUE; Index--) WriteCmos(Index, 0);
    return EFI_NOT_FOUND;
  }
  UINT32 Value = 0;
  for (UINT8 Index = CAPSULE_CMOS_MARKER - 1; Index >= CAPSULE_CMOS_VALUE; Index--) {
    Value = (Value << 8) | ReadCmos(Index);
  }
  // The marker is set whatever the value, so the next boot clears the bytes.
  WriteCmos(CAPSULE_CMOS_MARKER, 1);
  return Value != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI CapsuleUpdateHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  if (ReadCapsuleMarker() == EFI_SUCCESS) return (*PeiServices)->InstallPpi(PeiServices, &kPendingDescriptor);

  // No update pending: the variable is read, and its content left alone;
  // nothing on this board acts on it.
  auto *Variables = LocatePpiInterface<CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI>(PeiServices, &kVariablePpiGuid);
  if (Variables == nullptr) return EFI_NOT_FOUND;
  UINT8 Data[8];
  UINTN DataSize = sizeof(Data);
  EFI_STATUS Status = Variables->GetVariable(Variables, kVariableName.Chars, &kVariableGuid, nullptr, &DataSize, Data);
  return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
}
