// The read-only variable PPIs over the ordered list of stores, the hook that
// sets them up, and the platform's decisions about which stores are searched.
#pragma once

#include "ppi/read_only_variable.h"
#include "ppi/read_only_variable2.h"
#include "variables/nvram_name_index.h"
#include "variables/nvram_store.h"

// A platform decision; may read variables of the NVRAM copy through the PPI.
typedef BOOLEAN(EFIAPI *NVRAM_DECISION_ROUTINE)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *VariablePpi);

// What a build fixes about the variable service: where the copies lie, the
// decision routines and the filters in front of the PPI members. Lists are
// NULL-terminated.
struct NVRAM_PLATFORM_POLICY {
  CONST NVRAM_BUILD_CONFIG *Config;
  NVRAM_DECISION_ROUTINE IsManufacturingMode;
  CONST NVRAM_DECISION_ROUTINE *IgnoreNvramHooks;
  CONST NVRAM_DECISION_ROUTINE *DefaultsFirstHooks;
  CONST EFI_PEI_GET_VARIABLE2 *GetVariableFilters;
  CONST EFI_PEI_GET_NEXT_VARIABLE_NAME2 *NextVariableNameFilters;
};

extern CONST NVRAM_PLATFORM_POLICY gNvramPlatformPolicy;

inline constexpr UINT32 READ_ONLY_VARIABLE_MAX_STORES = 3;
// NvramStoreIndex when the NVRAM copy is not searched.
inline constexpr UINT32 READ_ONLY_VARIABLE_NO_NVRAM_STORE = 0xFFFFFFFF;

// One pool block for the life of PEI. The members find the fields behind
// the PPI instance from This.
struct READ_ONLY_VARIABLE_CONTEXT {
  EFI_PEI_PPI_DESCRIPTOR Descriptors[2];
  EFI_PEI_READ_ONLY_VARIABLE2_PPI Ppi;
  UINT32 StoreCount;
  UINT32 StoreCursor;
  NVRAM_STORE_INFO Stores[READ_ONLY_VARIABLE_MAX_STORES];
  // Which of Stores is the NVRAM copy: a position, not a pointer, as the
  // context moves with the HOB list at the switch to memory.
  UINT32 NvramStoreIndex;
  CONST NVRAM_PLATFORM_POLICY *Policy;
  // The name index of the store list. Its slots are a pool block of their
  // own, found from the context by distance: both move together when the
  // HOB list moves to permanent memory, so the members find them again.
  NVRAM_NAME_INDEX NameIndex;
  INTN NameSlotsDistance;
};

// Points the store list at the context's name index, wherever the context
// lies now; without slots the list has no index.
VOID AttachNameIndex(READ_ONLY_VARIABLE_CONTEXT *Context);

// The stores the PPI searches, in its order, for tools that show them; NULL
// past the last. *IsNvram tells the NVRAM copy from a default set.
CONST NVRAM_STORE_INFO *ReadOnlyVariableStore(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINT32 Index,
                                              BOOLEAN *IsNvram);

inline READ_ONLY_VARIABLE_CONTEXT *ContextFromVariablePpi(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This) {
  return (READ_ONLY_VARIABLE_CONTEXT *)((UINT8 *)This - offsetof(READ_ONLY_VARIABLE_CONTEXT, Ppi));
}

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI NvramPeiInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

[[nodiscard]] EFI_STATUS EFIAPI GetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, CONST CHAR16 *VariableName,
                                            CONST EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                            VOID *Data);
[[nodiscard]] EFI_STATUS EFIAPI NextVariableName(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *VariableNameSize,
                                                 CHAR16 *VariableName, EFI_GUID *VendorGuid);

// The older PPI's members, and the way other subsystems read variables.
[[nodiscard]] EFI_STATUS EFIAPI PeiGetVariable(CONST EFI_PEI_SERVICES **PeiServices, CONST CHAR16 *VariableName,
                                               CONST EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                               VOID *Data);
[[nodiscard]] EFI_STATUS EFIAPI PeiGetNextVariableName(CONST EFI_PEI_SERVICES **PeiServices, UINTN *VariableNameSize,
                                                       CHAR16 *VariableName, EFI_GUID *VendorGuid);

BOOLEAN EFIAPI IsManufacturingMode(CONST EFI_PEI_SERVICES **PeiServices,
                                   CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *VariablePpi);
BOOLEAN EFIAPI RtcPowerLostHook(CONST EFI_PEI_SERVICES **PeiServices,
                                CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *VariablePpi);
BOOLEAN EFIAPI DefaultsRequestedHook(CONST EFI_PEI_SERVICES **PeiServices,
                                     CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *VariablePpi);
}

// NvramPeiInit with another build's policy; NvramPeiInit passes the platform's.
[[nodiscard]] EFI_STATUS NvramPeiInitWithPolicy(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST NVRAM_PLATFORM_POLICY *Policy);

// Calls the routines of a list in order up to the first TRUE; an empty list is FALSE.
BOOLEAN RunDecisionHooks(CONST NVRAM_DECISION_ROUTINE *List, CONST EFI_PEI_SERVICES **PeiServices,
                         CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *VariablePpi);

// The data-store item that asks for default settings.
inline constexpr UINT32 DEFAULTS_REQUEST_KEY = 2;
