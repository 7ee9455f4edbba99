// Members of the read-only variable PPIs. Filters see each call first; the
// store list answers when every filter passes it on.
#include "variables/read_only_variable.h"

namespace {

constexpr EFI_GUID kReadOnlyVariable2PpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;

// Asks for instance 0 and reports through both results: whenever the return is null, *Status holds
// an error, so callers can hand it back unchanged.
CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *LocateVariablePpi(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS *Status) {
  VOID *Ppi = nullptr;
  *Status = (*PeiServices)->LocatePpi(PeiServices, &kReadOnlyVariable2PpiGuid, 0, nullptr, &Ppi);
  if (EFI_ERROR(*Status)) return nullptr;
  // Without this, a successful lookup that yields no interface would make the callers return
  // success with their outputs untouched.
  if (Ppi == nullptr) *Status = EFI_NOT_FOUND;
  return (CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *)Ppi;
}

}  // namespace

VOID AttachNameIndex(READ_ONLY_VARIABLE_CONTEXT *Context) {
  if (Context->StoreCount == 0) return;
  if (Context->NameIndex.SlotCount == 0) {
    // Clears any pointer left from before, so the search cannot follow an index that has no slots.
    Context->Stores[0].ListIndex = nullptr;
    return;
  }
  // Worked out afresh on each call because an address saved before the move to permanent memory
  // would be stale. The distance is signed, as the slots may lie below the context: a context at
  // 0x5000 with distance -0x200 gives slots at 0x4E00.
  Context->NameIndex.Slots = (UINT32 *)((UINTN)Context + Context->NameSlotsDistance);
  Context->Stores[0].ListIndex = &Context->NameIndex;
}

extern "C" EFI_STATUS EFIAPI GetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, CONST CHAR16 *VariableName,
                                         CONST EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  READ_ONLY_VARIABLE_CONTEXT *Context = ContextFromVariablePpi(This);
  for (CONST EFI_PEI_GET_VARIABLE2 *Filter = Context->Policy->GetVariableFilters; *Filter != nullptr; Filter++) {
    EFI_STATUS Status = (*Filter)(This, VariableName, VendorGuid, Attributes, DataSize, Data);
    // Only EFI_UNSUPPORTED passes the call on. Any other status is final, so a filter that returns
    // EFI_NOT_FOUND hides a variable even when a store holds it.
    if (Status != EFI_UNSUPPORTED) return Status;
  }
  return StoresGetVariable(VariableName, VendorGuid, Attributes, DataSize, Data, Context->StoreCount, Context->Stores);
}

extern "C" EFI_STATUS EFIAPI NextVariableName(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *VariableNameSize,
                                              CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  READ_ONLY_VARIABLE_CONTEXT *Context = ContextFromVariablePpi(This);
  for (CONST EFI_PEI_GET_NEXT_VARIABLE_NAME2 *Filter = Context->Policy->NextVariableNameFilters; *Filter != nullptr;
       Filter++) {
    EFI_STATUS Status = (*Filter)(This, VariableNameSize, VariableName, VendorGuid);
    if (Status != EFI_UNSUPPORTED) return Status;
  }
  // Has to precede the store walk: both the slot pointer and Stores[0].ListIndex are absolute
  // addresses, and the context may have moved since the last call.
  AttachNameIndex(Context);
  // The cursor is passed by address from the context, so what the walk leaves there is still
  // present on the next call.
  return StoresGetNextVariableName(VariableNameSize, VariableName, VendorGuid, Context->StoreCount, Context->Stores,
                                   &Context->StoreCursor);
}

// The older PPI always reaches the first installed newer one, whoever
// installed it.
extern "C" EFI_STATUS EFIAPI PeiGetVariable(CONST EFI_PEI_SERVICES **PeiServices, CONST CHAR16 *VariableName,
                                            CONST EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                            VOID *Data) {
  EFI_STATUS Status;
  CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *Ppi = LocateVariablePpi(PeiServices, &Status);
  if (Ppi == nullptr) return Status;
  // The located instance must go in as This, since GetVariable above subtracts a fixed offset from
  // it to reach its context.
  return Ppi->GetVariable(Ppi, VariableName, VendorGuid, Attributes, DataSize, Data);
}

extern "C" EFI_STATUS EFIAPI PeiGetNextVariableName(CONST EFI_PEI_SERVICES **PeiServices, UINTN *VariableNameSize,
                                                    CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  EFI_STATUS Status;
  CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *Ppi = LocateVariablePpi(PeiServices, &Status);
  if (Ppi == nullptr) return Status;
  return Ppi->NextVariableName(Ppi, VariableNameSize, VariableName, VendorGuid);
}

CONST NVRAM_STORE_INFO *ReadOnlyVariableStore(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINT32 Index,
                                              BOOLEAN *IsNvram) {
  CONST READ_ONLY_VARIABLE_CONTEXT *Context = ContextFromVariablePpi(This);
  if (Index >= Context->StoreCount || Index >= READ_ONLY_VARIABLE_MAX_STORES) return nullptr;
  *IsNvram = Index == Context->NvramStoreIndex;
  return &Context->Stores[Index];
}
