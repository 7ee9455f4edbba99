/*
 * Turns a status code into four characters and shows them with a single 32-bit port write.
 * DisplayCheckpointId walks the StatusCodeMap rows that match the code and passes their checkpoint
 * keys to CheckpointIdOf, which searches the table here. The first key with an identifier ends the
 * walk, and only then are the indicator mode and the CPU I/O service looked at. A code with
 * nothing to show counts as success.
 */
#include "statuscode/checkpoint_id.h"

#include "ppi/cpu_io.h"
#include "ppi/status_indicator.h"
#include "statuscode/status_code_map.h"

namespace {
constexpr EFI_GUID kIndicatorModeGuid = PEI_INDICATOR_MODE_PPI_GUID;
}  // namespace

// The keys are not in ascending order (0x4B is followed by 0x38, 0xBE by 0x03), so a lookup has to
// go row by row. A new row goes before the end row and needs CHECKPOINT_ID_ROWS raised with it, or
// the initializer no longer fits.
constinit CONST CHECKPOINT_ID_ROW CheckpointIdTable[CHECKPOINT_ID_ROWS + 1] = {
    {0x01, {'R', 'C', 'V', 'R'}}, {0x10, {'P', 'E', 'I', '0'}}, {0x11, {'P', 'E', 'I', '1'}},
    {0x12, {'P', 'E', 'I', '2'}}, {0x13, {'P', 'E', 'I', '3'}}, {0x14, {'P', 'E', 'I', '4'}},
    {0x24, {'M', 'E', 'M', '!'}}, {0x25, {'M', 'E', 'M', 'c'}}, {0x26, {'C', 'P', 'U', '0'}},
    {0x27, {'C', 'A', 'C', 'H'}}, {0x28, {'C', 'P', 'U', '2'}}, {0x29, {'C', 'P', 'U', '3'}},
    {0x2C, {'C', 'P', 'U', '5'}}, {0x2D, {'C', 'P', 'U', '6'}}, {0x2E, {'C', 'P', 'U', '7'}},
    {0x2F, {'C', 'P', 'U', '8'}}, {0x30, {'C', 'A', 'S', 'H'}}, {0x31, {'M', 'C', 'U', ' '}},
    {0x32, {'!', 'M', 'C', 'U'}}, {0x33, {'C', 'P', 'U', '9'}}, {0x35, {'N', 'B', 'M', 'I'}},
    {0x36, {'S', 'B', 'M', 'I'}}, {0x37, {'U', 'R', 'C', 'V'}}, {0x3C, {'R', 'C', 'V', '1'}},
    {0x3D, {'P', 'E', 'I', '5'}}, {0x3E, {'P', 'E', 'I', '6'}}, {0x3F, {'P', 'E', 'I', '7'}},
    {0x40, {'P', 'E', 'I', '8'}}, {0x41, {'S', '3', 'R', '1'}}, {0x42, {'S', '3', 'R', '2'}},
    {0x43, {'V', 'R', 'P', 'S'}}, {0x44, {'O', 'S', 'W', 'K'}}, {0x45, {'S', '3', 'R', '3'}},
    {0x46, {'O', 'S', 'W', 'E'}}, {0x47, {'S', '3', 'R', '4'}}, {0x48, {'P', 'E', 'I', '9'}},
    {0x49, {'P', 'E', 'I', 'a'}}, {0x4A, {'D', 'X', 'E', 'I'}}, {0x4B, {'P', 'E', 'I', 'b'}},
    {0x38, {'!', 'P', 'P', 'I'}}, {0x39, {'!', 'R', 'C', 'V'}}, {0x3A, {'!', 'R', 'P', 'I'}},
    {0x3B, {'!', 'S', '3', '!'}}, {0x4C, {'P', 'E', 'I', 'c'}}, {0x4D, {'P', 'E', 'I', 'd'}},
    {0x4E, {'P', 'E', 'I', 'e'}}, {0x4F, {'M', 'E', 'M', 'd'}}, {0x50, {'M', 'E', 'M', 'e'}},
    {0xBB, {'E', 'I', 'O', 'P'}}, {0xBE, {'E', 'D', 'R', 'P'}}, {0x03, {'M', 'E', 'M', ' '}},
    {0x08, {'M', 'E', 'M', 'P'}}, {0x09, {'P', 'L', 'N', 'R'}}, {0x0A, {'S', 'P', 'D', ' '}},
    {0x15, {'M', 'E', 'M', '0'}}, {0x16, {'M', 'E', 'M', '1'}}, {0x17, {'M', 'E', 'M', '2'}},
    {0x18, {'M', 'E', 'M', '3'}}, {0x19, {'M', 'T', 'S', 'T'}}, {0x1A, {'M', 'T', 'S', 'F'}},
    {0x1B, {'M', 'E', 'M', '5'}}, {0x1C, {'M', 'E', 'M', '6'}}, {0x1D, {'M', 'E', 'M', '7'}},
    {0x1E, {'M', 'E', 'M', '8'}}, {0x1F, {'M', 'E', 'M', '9'}}, {0x20, {'S', '3', 'R', 'F'}},
    {0x2A, {'C', 'P', 'U', '4'}}, {0x2B, {'S', 'M', 'M', 'i'}}, {0x34, {'C', 'P', 'U', 'a'}},
    {0x52, {'C', 'P', 'U', 'b'}}, {0x53, {'C', 'P', 'U', 'c'}}, {0x54, {'C', 'P', 'U', 'd'}},
    {0x55, {'C', 'P', 'U', 'e'}}, {0x56, {'C', 'P', 'U', 'f'}}, {0x57, {'!', 'D', 'T', 'E'}},
    {0xA7, {'S', 'R', 'E', 'N'}}, {0xAC, {'S', 'I', 'O', 'I'}}, {CHECKPOINT_KEY_NONE, {0, 0, 0, 0}},
};

// The result points at four characters inside the table with no NUL of their own, so it must not
// be used as a C string.
CONST CHAR8 *CheckpointIdOf(UINT16 Key) {
  // The end test comes before the comparison, so asking for CHECKPOINT_KEY_NONE gives nullptr, not
  // the end row's zeros.
  for (CONST CHECKPOINT_ID_ROW *Row = CheckpointIdTable; Row->Key != CHECKPOINT_KEY_NONE; Row++) {
    if (Row->Key == Key) return Row->Id;
  }
  return nullptr;
}

EFI_STATUS DisplayCheckpointId(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                               EFI_STATUS_CODE_VALUE Value, UINT32, CONST EFI_GUID *, CONST EFI_STATUS_CODE_DATA *) {
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE) return EFI_SUCCESS;
  CONST CHAR8 *Id = nullptr;
  UINT32 Cursor = 0;
  UINT32 Row = 0;
  // Cursor lives outside the loop so that a call can go on behind the previous match. A row
  // without a key, or with a key the table lacks, leaves Id null and the search continues.
  while (Id == nullptr && FindStatusCodeRow(PeiServices, Type, Value, &Cursor, &Row)) {
    if (StatusCodeMap[Row].CheckpointKey != CHECKPOINT_KEY_NONE) Id = CheckpointIdOf(StatusCodeMap[Row].CheckpointKey);
  }
  if (Id == nullptr) return EFI_SUCCESS;
  PEI_INDICATOR_MODE_PPI *Mode = nullptr;
  // Nothing is written unless the PPI is found and its Mode is 0.
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kIndicatorModeGuid, 0, nullptr, (VOID **)&Mode)) ||
      Mode == nullptr || Mode->Mode != 0) {
    return EFI_SUCCESS;
  }
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  if (CpuIo == nullptr) return EFI_NOT_AVAILABLE_YET;
  // The first character goes in the most significant byte.
  UINT32 Word = (UINT32)(UINT8)Id[0] << 24 | (UINT32)(UINT8)Id[1] << 16 | (UINT32)(UINT8)Id[2] << 8 | (UINT8)Id[3];
  // Key 0x10, with 'P' 'E' 'I' '0', gives Word 0x50454930.
  CpuIo->IoWrite32(PeiServices, CpuIo, CHECKPOINT_DISPLAY_PORT, Word);
  return EFI_SUCCESS;
}
