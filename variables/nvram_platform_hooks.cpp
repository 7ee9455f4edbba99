// This platform's answers to the questions NvramPeiInit asks, and the
// (empty) filters in front of the PPI members.
#include "platform/pci_config.h"
#include "ppi/data_store.h"
#include "variables/read_only_variable.h"

namespace {

constexpr EFI_GUID kDataStorePpiGuid = PEI_DATA_STORE_PPI_GUID;
constexpr EFI_GUID kPlatformDataNamespaceGuid = PLATFORM_DATA_NAMESPACE_GUID;

// Item 2 as the data store leaves it when CMOS is trusted: never marked, or
// marked good. Any other byte (its reload's 0x5A among them) asks for the
// defaults.
constexpr UINT8 kUntouched = 0xA5;
constexpr UINT8 kGood = 0x55;

constinit CONST NVRAM_DECISION_ROUTINE gIgnoreNvramHooks[] = {nullptr};
constinit CONST NVRAM_DECISION_ROUTINE gDefaultsFirstHooks[] = {RtcPowerLostHook, DefaultsRequestedHook, nullptr};
constinit CONST EFI_PEI_GET_VARIABLE2 gGetVariableFilters[] = {nullptr};
constinit CONST EFI_PEI_GET_NEXT_VARIABLE_NAME2 gNextVariableNameFilters[] = {nullptr};

}  // namespace

constinit CONST NVRAM_PLATFORM_POLICY gNvramPlatformPolicy = {
    &gNvramBuildConfig,  IsManufacturingMode, gIgnoreNvramHooks,
    gDefaultsFirstHooks, gGetVariableFilters, gNextVariableNameFilters,
};

// This board has no manufacturing mode.
extern "C" BOOLEAN EFIAPI IsManufacturingMode(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *) {
  return FALSE;
}

// Lost CMOS means the settings saved with it are gone too: defaults first.
extern "C" BOOLEAN EFIAPI RtcPowerLostHook(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *) {
  UINT8 Status = PciConfigRead8(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_RTC_STATUS_REGISTER);
  return (Status & LPC_RTC_POWER_FAILED) != 0;
}

// The data store marks item 2 after it reloaded CMOS from defaults; 0x55 is
// the store's own "CMOS is good", which asks for nothing.
extern "C" BOOLEAN EFIAPI DefaultsRequestedHook(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *) {
  VOID *Ppi = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kDataStorePpiGuid, 0, nullptr, &Ppi)) || Ppi == nullptr) {
    return FALSE;
  }
  UINT8 Byte = kUntouched;
  UINTN Size = sizeof(Byte);
  EFI_STATUS Status = ((CONST PEI_DATA_STORE_PPI *)Ppi)
                          ->GetData(PeiServices, DEFAULTS_REQUEST_KEY, &kPlatformDataNamespaceGuid, &Size, &Byte);
  return !EFI_ERROR(Status) && Byte != kUntouched && Byte != kGood;
}
