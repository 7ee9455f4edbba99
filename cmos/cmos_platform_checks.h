// The platform's answers to what the manager asks at its start.
#pragma once

#include "pei_services.h"

// No "MonotonicCounter" variable can be read: the board never booted far
// enough to create it.
BOOLEAN CmosFirstBootCheck(CONST EFI_PEI_SERVICES **PeiServices);
// The code runs on the bootstrap processor (bit 8 of MSR 0x1B).
BOOLEAN CmosBspCheck(CONST EFI_PEI_SERVICES **PeiServices);
// This platform may load defaults on a first boot.
BOOLEAN CmosDefaultsOnFirstBootCheck(CONST EFI_PEI_SERVICES **PeiServices);
// The valid-RAM bit of register 0x0D: the battery kept the RAM.
BOOLEAN CmosBatteryGoodCheck(CONST EFI_PEI_SERVICES **PeiServices);
// The chipset latched no power failure of the clock's well.
BOOLEAN RtcPowerGood(CONST EFI_PEI_SERVICES **PeiServices);
// Clears the chipset's power-failure latch once the manager has acted on
// it, so that the next boot does not take the same loss for a new one.
VOID RtcPowerFailureAcknowledge(CONST EFI_PEI_SERVICES **PeiServices);
