// Indicator codes: a small code per status code, sent to a mailbox in I/O
// space or to a platform routine.
#pragma once

#include "pei_services.h"

inline constexpr UINTN INDICATOR_CODE_ROWS = 27;
inline constexpr UINT8 INDICATOR_SELECT_REGISTER = 0x12;
inline constexpr UINT8 INDICATOR_COMMAND_REGISTER = 0x00;
inline constexpr UINT8 INDICATOR_COMMAND_ERROR = 0x7B;
inline constexpr UINT8 INDICATOR_COMMAND_PROGRESS = 0x7E;
inline constexpr UINT32 INDICATOR_POLL_LIMIT = 65535;

struct INDICATOR_CODE_ROW {
  UINT8 Code;
  UINT8 ModeByte;   // sent when the indicator mode is nonzero
  UINT8 Mode0Byte;  // sent when it is 0
};
extern CONST INDICATOR_CODE_ROW IndicatorCodeTable[INDICATOR_CODE_ROWS];

// Routine of StatusCodeMiscRoutines.
[[nodiscard]] EFI_STATUS SendStatusIndicator(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                             EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                             CONST EFI_STATUS_CODE_DATA *Data);
