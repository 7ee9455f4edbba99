// The keyed data store: PEI_DATA_STORE_PPI over four sources (CMOS items,
// this boot's written items, the DVAR flash log and the built-in defaults),
// its context found again by GUID on every call, and the start-up hook that
// decides whether CMOS can be trusted.
#pragma once

#include <type_traits>

#include "data_store_items.h"
#include "ppi/data_store.h"
#include "status_code_values.h"
#include "variables/defaults_reader.h"
#include "variables/dvar_reader.h"

#define DATA_STORE_CONTEXT_GUID \
  EFI_GUID_INIT(0x3071CAC1, 0xEB0D, 0x4016, 0xBA, 0x6C, 0x88, 0xC9, 0xFE, 0x74, 0xB7, 0x10)

// The platform item that says what CMOS went through: 0xA5 or 0x55 trusted,
// CMOS_ITEM_DEFAULTS_LOADED after a reload from defaults.
inline constexpr UINT32 CMOS_CHECK_KEY = 2;
inline constexpr UINT8 CMOS_ITEM_UNTOUCHED = 0xA5;
inline constexpr UINT8 CMOS_ITEM_GOOD = 0x55;
inline constexpr UINT8 CMOS_ITEM_DEFAULTS_LOADED = 0x5A;

// The service's private data, in the data of a GUID HOB. The selected
// variables' entries and buffers follow the fixed part.
struct DATA_STORE_CONTEXT {
  CONST EFI_PEI_SERVICES **PeiServices;  // of the latest call
  DVAR_CURSOR Dvar;                      // an empty store without the flash area HOB
  DEFAULTS_READER Defaults;
  UINT8 DefaultsMode;  // the built-in defaults answer before the DVAR store
  UINT8 Reserved[7];
};
static_assert(std::is_trivially_copyable_v<DATA_STORE_CONTEXT>, "the context lives in a HOB");
static_assert(sizeof(DATA_STORE_CONTEXT) % 8 == 0, "the selected variables follow 8-byte aligned");

inline DEFAULTS_SELECTED_VARIABLE *SelectedVariables(DATA_STORE_CONTEXT *Context) {
  return (DEFAULTS_SELECTED_VARIABLE *)(Context + 1);
}

extern CONST PEI_DATA_STORE_PPI gDataStorePpi;

// The source whose answer a read returned.
enum DATA_STORE_SOURCE : UINT8 {
  DataStoreSourceNone,  // not found anywhere, or a bad argument
  DataStoreSourceCmos,
  DataStoreSourceWritten,  // also for an item deleted in this boot
  DataStoreSourceDefaults,
  DataStoreSourceDvar,
};

// GetData, telling which source answered: for tools that show the store.
[[nodiscard]] EFI_STATUS DataStoreRead(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace,
                                       UINTN *Size, VOID *Data, DATA_STORE_SOURCE *Source);

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI DataStoreSetData(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key,
                                                 CONST EFI_GUID *Namespace, UINTN Size, VOID *Data);
[[nodiscard]] EFI_STATUS EFIAPI DataStoreGetData(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key,
                                                 CONST EFI_GUID *Namespace, UINTN *Size, VOID *Data);

// Hook of list A: prepares the context (and with it the CMOS verdict), then
// installs the PPI, even without a context.
[[nodiscard]] EFI_STATUS EFIAPI DataStoreInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
}

// The context, made and initialised by the first call that needs it, with
// the services pointer stored; NULL without DEFAULTS_TABLE_HOB or HOB space,
// which callers take as an empty DVAR store and an empty defaults table.
DATA_STORE_CONTEXT *GetDataStoreContext(CONST EFI_PEI_SERVICES **PeiServices);

// TRUE when CMOS can be trusted. Otherwise CMOS was reloaded from Defaults
// (and the reload reported), or a reload at an earlier boot asks for
// defaults mode.
BOOLEAN CmosDefaultsCheck(CONST EFI_PEI_SERVICES **PeiServices, CONST DEFAULTS_READER *Defaults);

VOID EnterDefaultsMode(CONST EFI_PEI_SERVICES **PeiServices, DATA_STORE_CONTEXT *Context);
