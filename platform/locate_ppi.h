// The interface of the first installed instance of a PPI, for subsystems
// that need nothing but the interface.
#pragma once

#include "pei_services.h"

// NULL when no instance is installed.
template <typename T>
T *LocatePpiInterface(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid) {
  VOID *Ppi = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, Guid, 0, nullptr, &Ppi))) return nullptr;
  return (T *)Ppi;
}
