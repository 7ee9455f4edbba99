#include "statuscode/post_codes.h"

#include "platform/primitives.h"
#include "status_code_values.h"
#include "statuscode/status_code_router.h"

// clang-format off
constinit CONST POST_CODE_ROW ProgressPostCodeTable[PROGRESS_POST_CODE_ROWS + 1] = {
    {PEI_CORE_PC_ENTRY_POINT, POST_CODE_PEI_CORE_ENTRY}, {0x00011000, 0x11}, {0x00068001, 0x15}, {0x00068000, 0x19},
    {MEMORY_PC_SPD_READ, 0x2B}, {0x00051001, 0x2C}, {0x00051002, 0x2D}, {MEMORY_PC_CONFIGURING, 0x2E},
    {0x00051005, 0x2F}, {0x030F100B, 0x31}, {0x00010000, 0x32}, {0x00011001, 0x33}, {0x00011007, 0x34},
    {0x00011005, 0x35}, {0x00011008, 0x36}, {CHIPSET_PC_POST_MEMORY_NORTH_BRIDGE, 0x37}, {0x00068002, 0x3B},
    {PEI_CORE_PC_HANDOFF_TO_NEXT, 0x4F}, {DXE_CORE_PC_ENTRY_POINT, 0x60}, {PEI_MODULE_PC_RECOVERY_AUTO, 0xF0},
    {0x03031003, 0xF1}, {0x03031000, 0xF2}, {0x03031001, 0xF3}, {0x03031002, 0xF4}, {0x03038000, 0xE0},
    {0x03038001, 0xE1}, {0x03038003, 0xE2}, {0x03038004, 0xE3}, {0, 0},
};
// clang-format on

// clang-format off
constinit CONST POST_CODE_ROW ErrorPostCodeTable[ERROR_POST_CODE_ROWS + 1] = {
    {0x00051000, 0x50}, {0x00051001, 0x50}, {0x00051004, 0x51}, {0x00051005, 0x52}, {0x00051006, 0x52},
    {MEMORY_EC_NONE_DETECTED, 0x53}, {0x0005100A, 0x53}, {0x00050000, 0x54}, {PEI_CORE_EC_MEMORY_NOT_INSTALLED, 0x55},
    {0x00011000, 0x56}, {0x00011001, 0x56}, {0x00011002, 0x57}, {0x00011004, 0x58}, {0x00011009, 0x58},
    {0x0001100A, 0x59}, {0x0001100D, 0x59}, {0x00011005, 0x5A}, {0x00010000, 0x5A},
    {PEI_CORE_EC_RESET_NOT_AVAILABLE, 0x5B}, {DXE_IPL_EC_NO_RECOVERY_PPI, 0xF8}, {0x03031000, 0xF9}, {0x03031001, 0xFA},
    {0x00051007, 0xE8}, {DXE_IPL_EC_NO_S3_RESUME_PPI, 0xE9}, {0x03038006, 0xEA}, {0x03038007, 0xEB}, {0, 0},
};
// clang-format on

EFI_STATUS ReportCheckpoint(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                            EFI_STATUS_CODE_VALUE Value) {
  CONST POST_CODE_ROW *Row;
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE: Row = ProgressPostCodeTable; break;
    case EFI_ERROR_CODE: Row = ErrorPostCodeTable; break;
    default: return EFI_SUCCESS;
  }
  // The whole value must match: 0x00068000 passes 0x00068001 and stops at the row with 0x19. A
  // Value of 0 runs to the end row and so reports nothing.
  for (; Row->Value != 0 && Row->Value != Value; Row++) {
  }
  // An unlisted value is not an error, and a row with POST code 0 would silence its value.
  if (Row->Value == 0 || Row->PostCode == 0) return EFI_SUCCESS;
  // The list ends with a null pointer. Routine results are dropped, so one that fails does not
  // keep the later ones from running.
  for (CONST STATUS_CODE_CHECKPOINT_ROUTINE *Routine = StatusCodeCheckpointRoutines; *Routine != nullptr; Routine++) {
    (*Routine)(PeiServices, Row->PostCode);
  }
  return EFI_SUCCESS;
}

EFI_STATUS WritePostCode(CONST EFI_PEI_SERVICES **, UINT8 PostCode) {
  PostCodeOut(PostCode);
  return EFI_SUCCESS;
}
