/* Marker PPI: the PEI phase is over; notifications on it are the last code of
   the phase before the DXE core starts. */
#ifndef PPI_END_OF_PEI_H_
#define PPI_END_OF_PEI_H_

#include "../pei_services.h"

#define EFI_PEI_END_OF_PEI_PHASE_PPI_GUID \
  EFI_GUID_INIT(0x605EA650, 0xC65C, 0x42E1, 0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6)

#endif
