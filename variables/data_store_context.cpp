// The data store's context and the decision, once a boot, whether CMOS can
// be trusted or must be reloaded from the built-in defaults.
#include "nvram.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"
#include "ppi/cmos_check.h"
#include "ppi/permanent_memory.h"
#include "ppi/progress_code.h"
#include "variables/cmos_items.h"
#include "variables/data_store.h"

namespace {

constexpr EFI_GUID kContextGuid = DATA_STORE_CONTEXT_GUID;
constexpr EFI_GUID kDefaultsTableGuid = DEFAULTS_TABLE_GUID;
constexpr EFI_GUID kFlashAreaGuid = FLASH_AREA_HOB_GUID;
constexpr EFI_GUID kCmosCheckGuid = CMOS_CHECK_PPI_GUID;
constexpr EFI_GUID kStatusCodeGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;
constexpr EFI_GUID kPlatformNamespace = PLATFORM_DATA_NAMESPACE_GUID;
constexpr EFI_GUID kDefaultsModeNamespace = DEFAULTS_MODE_NAMESPACE_GUID;
constexpr EFI_GUID kPermanentMemoryGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

constexpr CHAR16 kSetupName[] = {'S', 'e', 't', 'u', 'p', 0};
constexpr EFI_GUID kSetupGuid = SETUP_VARIABLE_GUID;
// The variables whose room the context reserves: "Setup" alone.
constexpr DEFAULTS_VARIABLE_NAME kSelection[] = {{kSetupName, &kSetupGuid}};
constexpr UINTN kSelectionCount = sizeof(kSelection) / sizeof(kSelection[0]);

[[nodiscard]] EFI_STATUS EFIAPI ReportDefaultsLoaded(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *,
                                                     VOID *Ppi);

// The report waits for the status code PPI when it is not there yet.
constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR kStatusCodeNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kStatusCodeGuid,
    ReportDefaultsLoaded,
};

[[nodiscard]] EFI_STATUS EFIAPI GiveContextItsRoom(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *);

// Nothing in PEI fills the selected variables' buffers: they are room kept
// for the next phase, several KiB that temporary RAM cannot spare. Before
// memory the context holds what the store reads, its fixed part and the
// entries; once memory is there it moves into a HOB with the buffers.
constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR kPermanentMemoryNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kPermanentMemoryGuid,
    GiveContextItsRoom,
};

template <typename T>
T *FindHobData(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid) {
  // The cursor ends up at the HOB itself, which the size check needs; a HOB too small for T is
  // treated as missing.
  VOID *Cursor = nullptr;
  VOID *Data = FindFirstGuidHob(PeiServices, Guid, &Cursor);
  return Data != nullptr && GuidHobHolds(Cursor, sizeof(T)) ? (T *)Data : nullptr;
}

VOID Report(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PROGRESS_CODE_PPI *StatusCode) {
  StatusCode->ReportStatusCode(PeiServices, EFI_ERROR_CODE, CMOS_DEFAULTS_LOADED, 0, nullptr, nullptr);
}

[[nodiscard]] EFI_STATUS EFIAPI ReportDefaultsLoaded(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *,
                                                     VOID *Ppi) {
  Report((CONST EFI_PEI_SERVICES **)PeiServices, (CONST EFI_PEI_PROGRESS_CODE_PPI *)Ppi);
  return EFI_SUCCESS;
}

BOOLEAN PlatformSaysCmosValid(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Ppi = nullptr;
  // The platform's check is optional: without its PPI the checksums and the check item decide
  // alone.
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kCmosCheckGuid, 0, nullptr, &Ppi)) || Ppi == nullptr) {
    return TRUE;
  }
  return ((CONST CMOS_CHECK_PPI *)Ppi)->IsCmosValid(PeiServices);
}

// Clears the data store's CMOS and writes back every mapped item that has a
// built-in default; the others stay 0. Items the clear spared keep their
// values: they belong to the error log.
VOID ReloadCmos(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks, CONST DEFAULTS_READER *Defaults,
                BOOLEAN ContentsKept) {
  CmosClearAll(PeiServices, Banks, ContentsKept);
  VOID *Cursor = nullptr;
  CONST EFI_GUID *Namespace = nullptr;
  for (CONST CMOS_MAP_ENTRY *Entry = NextCmosMap(PeiServices, &Cursor, &Namespace); Entry != nullptr;
       Entry = NextCmosMap(PeiServices, &Cursor, &Namespace)) {
    for (; Entry->Key != 0; Entry++) {
      if (!CmosItemReloaded(Banks, Entry, ContentsKept)) continue;
      UINT8 Default = 0;
      UINTN Size = sizeof(Default);
      if (DefaultsGetItem(Defaults, Entry->Key, Namespace, &Size, &Default) == EFI_SUCCESS) {
        CmosWriteItem(PeiServices, Banks, Entry, Default);
      }
    }
  }
}

VOID InitializeContext(CONST EFI_PEI_SERVICES **PeiServices, DATA_STORE_CONTEXT *Context) {
  Context->DefaultsMode = 0;
  CONST FLASH_AREA_HOB *Area = FindHobData<CONST FLASH_AREA_HOB>(PeiServices, &kFlashAreaGuid);
  // Fills the room that GetDataStoreContext reserved behind the fixed part, so both must use the
  // same selection.
  DefaultsSelectVariables(&Context->Defaults, kSelection, kSelectionCount, SelectedVariables(Context));
  // The store must be open before the CMOS check: entering defaults mode writes an item, and that
  // write probes the store.
  DvarOpenStore(Area, &Context->Dvar);
  // Without a flash area HOB the CMOS check is skipped and DefaultsMode stays 0.
  if (Area != nullptr && !CmosDefaultsCheck(PeiServices, &Context->Defaults)) EnterDefaultsMode(PeiServices, Context);
}

// The selected variables' entries and buffers; the reader is copied, as the
// search remembers what it found.
UINTN SelectionRoom(CONST DEFAULTS_READER *Defaults) {
  DEFAULTS_READER Reader = *Defaults;
  return DefaultsSelectionRoom(&Reader, kSelection, kSelectionCount);
}

BOOLEAN PermanentMemoryInstalled(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Ppi = nullptr;
  return !EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kPermanentMemoryGuid, 0, nullptr, &Ppi));
}

// Moves a context made before memory into a HOB of its full size and
// retires the old HOB, so that the search by GUID finds the new one. The
// buffers start cleared, as they did in a context made whole. Without room
// for the new HOB the store carries on in the old one.
[[nodiscard]] EFI_STATUS EFIAPI GiveContextItsRoom(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *,
                                                   VOID *) {
  auto *Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  VOID *Cursor = nullptr;
  auto *Early = (DATA_STORE_CONTEXT *)FindFirstGuidHob(Services, &kContextGuid, &Cursor);
  if (Early == nullptr || !GuidHobHolds(Cursor, sizeof(DATA_STORE_CONTEXT))) return EFI_SUCCESS;
  UINTN Size = sizeof(DATA_STORE_CONTEXT) + SelectionRoom(&Early->Defaults);
  if (GuidHobHolds(Cursor, Size)) return EFI_SUCCESS;
  auto *Whole = (DATA_STORE_CONTEXT *)BuildGuidHob(Services, &kContextGuid, Size);
  if (Whole == nullptr) return EFI_SUCCESS;
  SetMem(Whole, Size, 0);
  CopyMem(Whole, Early,
          sizeof(DATA_STORE_CONTEXT) + Early->Defaults.SelectedCount * sizeof(DEFAULTS_SELECTED_VARIABLE));
  ((EFI_HOB_GENERIC_HEADER *)Cursor)->HobType = EFI_HOB_TYPE_UNUSED;
  return EFI_SUCCESS;
}

}  // namespace

DATA_STORE_CONTEXT *GetDataStoreContext(CONST EFI_PEI_SERVICES **PeiServices) {
  auto *Context = FindHobData<DATA_STORE_CONTEXT>(PeiServices, &kContextGuid);
  if (Context == nullptr) {
    CONST UINT64 *TableHob = FindHobData<CONST UINT64>(PeiServices, &kDefaultsTableGuid);
    if (TableHob == nullptr) return nullptr;
    DEFAULTS_READER Defaults;
    CONST UINT8 *Table = (CONST UINT8 *)(UINTN)(UINT32)ReadUnaligned<UINT64>(TableHob);
    DefaultsReaderInit(&Defaults, Table, DefaultsTableSize(Table));
    // Before memory: room for the entries of every variable that may be
    // selected, the buffers follow once memory is installed.
    BOOLEAN Whole = PermanentMemoryInstalled(PeiServices);
    UINTN Room = Whole ? SelectionRoom(&Defaults) : kSelectionCount * sizeof(DEFAULTS_SELECTED_VARIABLE);
    Context = (DATA_STORE_CONTEXT *)BuildGuidHob(PeiServices, &kContextGuid, sizeof(DATA_STORE_CONTEXT) + Room);
    if (Context == nullptr) return nullptr;
    SetMem(Context, sizeof(DATA_STORE_CONTEXT) + Room, 0);
    // Its failure leaves the context without the buffers, which the store
    // does not read.
    if (!Whole) (*PeiServices)->NotifyPpi(PeiServices, &kPermanentMemoryNotify);
    Context->PeiServices = PeiServices;
    Context->Defaults = Defaults;
    InitializeContext(PeiServices, Context);
  }
  Context->PeiServices = PeiServices;
  return Context;
}

VOID EnterDefaultsMode(CONST EFI_PEI_SERVICES **PeiServices, DATA_STORE_CONTEXT *Context) {
  Context->DefaultsMode = 1;
  DEFAULTS_SELECTED_VARIABLE *Selected = SelectedVariables(Context);
  // Keeps only the index bits of each entry. WalkSelection leaves out variables whose index
  // exceeds this mask, so no index is cut short.
  for (UINT32 Index = 0; Index < Context->Defaults.SelectedCount; Index++) {
    Selected[Index].VariableIndex &= DEFAULTS_SELECTED_INDEX_MASK;
  }
  // The PPI is not installed yet: through the member table directly.
  UINT8 Entered = 1;
  // Outside CMOS this becomes a written item, which later reads find through the ordinary lookup.
  gDataStorePpi.SetData(PeiServices, DEFAULTS_MODE_KEY, &kDefaultsModeNamespace, sizeof(Entered), &Entered);
}

BOOLEAN CmosDefaultsCheck(CONST EFI_PEI_SERVICES **PeiServices, CONST DEFAULTS_READER *Defaults) {
  CONST DATA_CMOS_BANK *Banks = FindCmosBanks(PeiServices);
  if (Banks == nullptr) return TRUE;
  CONST CMOS_MAP_ENTRY *Check = FindCmosItem(PeiServices, CMOS_CHECK_KEY, &kPlatformNamespace);
  UINT8 Value = Check != nullptr ? CmosReadItem(PeiServices, Banks, Check) : CMOS_ITEM_UNTOUCHED;
  // A chip that lost its power (a dead battery, or a power failure the
  // bridge latched) holds whatever it powered up with; a check byte that
  // happens to read right proves nothing then.
  BOOLEAN ContentsKept = CmosContentsKept(PeiServices, Banks);
  if (ContentsKept && CmosChecksumsValid(PeiServices, Banks) && PlatformSaysCmosValid(PeiServices)) {
    if (Value == CMOS_ITEM_UNTOUCHED || Value == CMOS_ITEM_GOOD) return TRUE;
    // Reloaded at an earlier boot: defaults mode, CMOS as it is.
    if (Value == CMOS_ITEM_DEFAULTS_LOADED) return FALSE;
  }

  ReloadCmos(PeiServices, Banks, Defaults, ContentsKept);
  if (Check != nullptr) CmosWriteItem(PeiServices, Banks, Check, CMOS_ITEM_DEFAULTS_LOADED);

  VOID *StatusCode = nullptr;
  if (!EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kStatusCodeGuid, 0, nullptr, &StatusCode)) &&
      StatusCode != nullptr) {
    Report(PeiServices, (CONST EFI_PEI_PROGRESS_CODE_PPI *)StatusCode);
  } else {
    (*PeiServices)->NotifyPpi(PeiServices, &kStatusCodeNotify);
  }
  return FALSE;
}
