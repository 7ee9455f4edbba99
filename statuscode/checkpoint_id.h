// Four-character checkpoint identifiers on port 0xE0.
#pragma once

#include "pei_services.h"

inline constexpr UINT16 CHECKPOINT_DISPLAY_PORT = 0xE0;
inline constexpr UINTN CHECKPOINT_ID_ROWS = 77;

struct CHECKPOINT_ID_ROW {
  UINT16 Key;  // 0xC1 ends the table
  CHAR8 Id[4];
};
// The counted rows and the end row.
extern CONST CHECKPOINT_ID_ROW CheckpointIdTable[CHECKPOINT_ID_ROWS + 1];

// The identifier of a checkpoint key, or NULL.
CONST CHAR8 *CheckpointIdOf(UINT16 Key);

// Routine of StatusCodeMiscRoutines.
[[nodiscard]] EFI_STATUS DisplayCheckpointId(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                             EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                             CONST EFI_STATUS_CODE_DATA *Data);
