// NvramPeiInit: picks the NVRAM copy, builds the ordered store list, vets it
// against the size of "Setup", leaves the location HOB and installs the PPIs.
#include "pei_hob.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "variables/read_only_variable.h"

namespace {

constexpr EFI_GUID kReadOnlyVariable2PpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
constexpr EFI_GUID kReadOnlyVariablePpiGuid = EFI_PEI_READ_ONLY_VARIABLE_PPI_GUID;
constexpr EFI_GUID kLocationHobGuid = NVRAM_LOCATION_HOB_GUID;
constexpr EFI_GUID kSetupVariableGuid = SETUP_VARIABLE_GUID;

constexpr Ucs2Literal kStdDefaultsName = Ucs2Literal("StdDefaults");
constexpr Ucs2Literal kMfgDefaultsName = Ucs2Literal("MfgDefaults");
constexpr Ucs2Literal kSetupName = Ucs2Literal("Setup");

constinit CONST EFI_PEI_READ_ONLY_VARIABLE_PPI gReadOnlyVariablePpi = {PeiGetVariable, PeiGetNextVariableName};

constexpr UINT16 kLocationHobLength = sizeof(NVRAM_LOCATION_HOB);
// A pool block is a HOB, whose length, header included, has 16 bits.
constexpr UINTN kMaxPoolBytes = 0xFFF0;

const UINT8 *AddressToPointer(UINT32 Address) { return (const UINT8 *)(UINTN)Address; }

// Opens a default set into the next free entry; a set that cannot be opened
// takes none.
VOID OpenDefaultsInto(READ_ONLY_VARIABLE_CONTEXT *Context, CONST CHAR16 *SetName, CONST NVRAM_STORE_INFO *Main) {
  if (Context->StoreCount >= READ_ONLY_VARIABLE_MAX_STORES) return;
  if (OpenDefaultsStore(SetName, Main, &Context->Stores[Context->StoreCount]) != nullptr) Context->StoreCount++;
}

VOID AddNvramStore(READ_ONLY_VARIABLE_CONTEXT *Context, CONST NVRAM_STORE_INFO *Main) {
  if (Context->StoreCount >= READ_ONLY_VARIABLE_MAX_STORES) return;
  Context->Stores[Context->StoreCount] = *Main;
  Context->NvramStoreIndex = Context->StoreCount;
  Context->StoreCount++;
}

// FALSE for a "Setup" of another size, which belongs to another firmware's
// layout; an absent "Setup" is no mismatch. A zero-length "Setup" is
// answered with success by the probe and is just as wrong, so it counts too.
BOOLEAN SetupLayoutMatches(READ_ONLY_VARIABLE_CONTEXT *Context) {
  UINTN Size = 0;
  EFI_STATUS Status =
      Context->Ppi.GetVariable(&Context->Ppi, kSetupName.Chars, &kSetupVariableGuid, nullptr, &Size, nullptr);
  return !((Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS) && Size != SETUP_VARIABLE_SIZE);
}

// Slots for the name index of the final store list, sized by its records.
// Without them (no records, too many for one pool block, no pool left)
// enumeration walks the stores instead.
VOID AllocateNameIndex(CONST EFI_PEI_SERVICES **PeiServices, READ_ONLY_VARIABLE_CONTEXT *Context) {
  InitNameIndex(&Context->NameIndex, nullptr, 0);
  if (Context->StoreCount == 0) return;
  UINT32 Records = CountIndexedRecords(Context->StoreCount, Context->Stores);
  UINTN Bytes = NameIndexBytesFor(Records);
  if (Records == 0 || Bytes > kMaxPoolBytes) return;
  VOID *Slots = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, Bytes, &Slots)) || Slots == nullptr) return;
  InitNameIndex(&Context->NameIndex, (UINT32 *)Slots, NameIndexSlotsFor(Records));
  Context->NameSlotsDistance = (INTN)((UINTN)Slots - (UINTN)Context);
  AttachNameIndex(Context);
}

VOID BuildLocationHob(CONST EFI_PEI_SERVICES **PeiServices, UINT32 CopyAddress, UINT32 OtherAddress,
                      CONST NVRAM_BUILD_CONFIG *Config, UINT32 Mode) {
  VOID *Hob = nullptr;
  if (EFI_ERROR((*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, kLocationHobLength, &Hob)) ||
      Hob == nullptr) {
    return;
  }
  NVRAM_LOCATION_HOB *Location = (NVRAM_LOCATION_HOB *)Hob;
  Location->Header.Name = kLocationHobGuid;
  NVRAM_LOCATION_HOB_DATA *Data = &Location->Data;
  Data->CopyAddress = CopyAddress;
  Data->OtherCopyAddress = OtherAddress;
  Data->CopySize = Config->NvramSize;
  Data->FirstRecordOffset = Config->NvramHeaderSize;
  Data->Mode = Mode | (Config->NvramBuildOption != 0 ? NVRAM_LOCATION_BUILD_OPTION : 0);
}

}  // namespace

BOOLEAN RunDecisionHooks(CONST NVRAM_DECISION_ROUTINE *List, CONST EFI_PEI_SERVICES **PeiServices,
                         CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *VariablePpi) {
  for (; *List != nullptr; List++) {
    if ((*List)(PeiServices, VariablePpi)) return TRUE;
  }
  return FALSE;
}

EFI_STATUS NvramPeiInitWithPolicy(CONST EFI_PEI_SERVICES **PeiServices, CONST NVRAM_PLATFORM_POLICY *Policy) {
  CONST NVRAM_BUILD_CONFIG *Config = Policy->Config;
  VOID *Block = nullptr;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(READ_ONLY_VARIABLE_CONTEXT), &Block);
  if (EFI_ERROR(Status)) return Status;
  READ_ONLY_VARIABLE_CONTEXT *Context = (READ_ONLY_VARIABLE_CONTEXT *)Block;
  SetMem(Context, sizeof(*Context), 0);
  Context->NvramStoreIndex = READ_ONLY_VARIABLE_NO_NVRAM_STORE;
  Context->Descriptors[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kReadOnlyVariable2PpiGuid, &Context->Ppi};
  Context->Descriptors[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                             (EFI_GUID *)&kReadOnlyVariablePpiGuid, (VOID *)&gReadOnlyVariablePpi};
  Context->Ppi = {GetVariable, NextVariableName};
  Context->Policy = Policy;
  UINT32 Flags = 0;

  UINT32 MainAddress = Config->NvramBase;
  UINT32 OtherAddress = Config->NvramBackupBase;
  BOOLEAN BackupUsable = FALSE;
  BOOLEAN Usable = TRUE;
  if (!SelectStoreCopy(AddressToPointer(MainAddress), Config->NvramSize,
                       OtherAddress != 0 ? AddressToPointer(OtherAddress) : nullptr, &BackupUsable)) {
    if (BackupUsable) {
      MainAddress = Config->NvramBackupBase;
      OtherAddress = Config->NvramBase;
    } else {
      Usable = FALSE;
    }
  }

  NVRAM_STORE_INFO Main = {};
  Main.StoreBase = AddressToPointer(MainAddress);
  Main.StoreSize = Config->NvramSize;
  InitStoreInfo(&Main, Config->NvramHeaderSize, NVRAM_STORE_FLAGS);

  UINT32 Signature = Usable ? READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, Signature, Main.StoreBase) : 0;
  if (!Usable || Signature != EFI_FVH_SIGNATURE) {
    Flags = NVRAM_LOCATION_STORE_IGNORED;
  } else {
    // The decision routines may read the NVRAM copy, and only it.
    READ_ONLY_VARIABLE_CONTEXT Provisional = *Context;
    Provisional.Stores[0] = Main;
    Provisional.StoreCount = 1;
    CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *ProvisionalPpi = &Provisional.Ppi;

    if (Policy->IsManufacturingMode(PeiServices, ProvisionalPpi)) {
      UINT32 Before = Context->StoreCount;
      OpenDefaultsInto(Context, kMfgDefaultsName.Chars, &Main);
      if (Context->StoreCount != Before) Flags = NVRAM_LOCATION_MFG_DEFAULTS;
    }
    BOOLEAN Ignore = RunDecisionHooks(Policy->IgnoreNvramHooks, PeiServices, ProvisionalPpi);
    BOOLEAN DefaultsFirst = !Ignore && RunDecisionHooks(Policy->DefaultsFirstHooks, PeiServices, ProvisionalPpi);
    if (Ignore) {
      OpenDefaultsInto(Context, kStdDefaultsName.Chars, &Main);
      Context->NvramStoreIndex = READ_ONLY_VARIABLE_NO_NVRAM_STORE;
      Flags |= NVRAM_LOCATION_STORE_IGNORED;
    } else if (DefaultsFirst) {
      OpenDefaultsInto(Context, kStdDefaultsName.Chars, &Main);
      AddNvramStore(Context, &Main);
      Flags |= NVRAM_LOCATION_DEFAULTS_FIRST;
    } else {
      AddNvramStore(Context, &Main);
      OpenDefaultsInto(Context, kStdDefaultsName.Chars, &Main);
    }
    // A mismatch withholds every variable, defaults included.
    if (!SetupLayoutMatches(Context)) {
      Context->NvramStoreIndex = READ_ONLY_VARIABLE_NO_NVRAM_STORE;
      Context->StoreCount = 0;
    }
    AllocateNameIndex(PeiServices, Context);
  }

  BuildLocationHob(PeiServices, MainAddress, OtherAddress, Config, Flags);
  return (*PeiServices)->InstallPpi(PeiServices, Context->Descriptors);
}

extern "C" EFI_STATUS EFIAPI NvramPeiInit(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  return NvramPeiInitWithPolicy(PeiServices, &gNvramPlatformPolicy);
}
