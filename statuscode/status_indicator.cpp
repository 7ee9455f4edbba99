/*
 * Looks up the indicator code of a status code in the status code map and sends the byte that
 * belongs to it. The mode PPI chooses the way: a nonzero mode writes to a mailbox behind a pair of
 * I/O ports, while mode 0 or a missing mode PPI calls the output PPI. Only in a nonzero mode can
 * settings switch progress codes off. Where there is no indicator code, port or output routine,
 * nothing is sent and the caller still gets EFI_SUCCESS.
 */
#include "statuscode/status_indicator.h"

#include "platform/locate_ppi.h"
#include "platform/primitives.h"
#include "ppi/data_store.h"
#include "ppi/status_indicator.h"
#include "statuscode/status_code_map.h"

namespace {

constexpr EFI_GUID kModeGuid = PEI_INDICATOR_MODE_PPI_GUID;
constexpr EFI_GUID kPortGuid = PEI_INDICATOR_PORT_PPI_GUID;
constexpr EFI_GUID kOutputGuid = PEI_INDICATOR_OUTPUT_PPI_GUID;
constexpr EFI_GUID kEnableGuid = PEI_PROGRESS_INDICATOR_ENABLE_PPI_GUID;
constexpr EFI_GUID kDataStoreGuid = PEI_DATA_STORE_PPI_GUID;
constexpr EFI_GUID kPlatformNamespace = PLATFORM_DATA_NAMESPACE_GUID;

// Progress indicators in a nonzero mode: the data-store setting decides, and
// only when it reads 0 the enable PPI has a say. Anything unreadable counts
// as enabled.
BOOLEAN ProgressIndicatorsEnabled(CONST EFI_PEI_SERVICES **PeiServices) {
  UINT8 Setting = 1;
  auto *Store = LocatePpiInterface<PEI_DATA_STORE_PPI>(PeiServices, &kDataStoreGuid);
  if (Store != nullptr) {
    UINT8 Byte = 0;
    UINTN Size = 1;
    if (Store->GetData(PeiServices, PROGRESS_INDICATOR_SETTING_KEY, &kPlatformNamespace, &Size, &Byte) == EFI_SUCCESS) {
      // Taken over only on success, so a failed read keeps the default of 1, which means enabled.
      Setting = Byte;
    }
  }
  if (Setting != 0) return TRUE;
  auto *Enable = LocatePpiInterface<PEI_PROGRESS_INDICATOR_ENABLE_PPI>(PeiServices, &kEnableGuid);
  if (Enable == nullptr || Enable->Read == nullptr) return TRUE;
  UINT8 Enabled = 0;
  if (EFI_ERROR(Enable->Read(PeiServices, &Enabled, 1, 0))) return TRUE;
  // Bit 0 alone decides: 0x01 enables, 0x02 does not.
  return (Enabled & 1) != 0;
}

CONST INDICATOR_CODE_ROW *IndicatorRow(UINT8 Code) {
  for (CONST INDICATOR_CODE_ROW &Row : IndicatorCodeTable) {
    if (Row.Code == Code) return &Row;
  }
  return nullptr;
}

VOID SendToMailbox(CONST EFI_PEI_SERVICES **PeiServices, UINT32 CodeType, UINT8 Indicator) {
  auto *Port = LocatePpiInterface<PEI_INDICATOR_PORT_PPI>(PeiServices, &kPortGuid);
  UINT16 Base = (Port != nullptr && Port->PortBase != nullptr) ? *Port->PortBase : 0;
  // A missing port PPI, a null pointer in it and a base of 0 all end here, before any port is
  // touched.
  if (Base == 0) return;
  UINT16 Data = (UINT16)(Base + 1);
  // Each register access takes two steps: the register number goes to Base, then the value passes
  // through Base + 1. The indicator is written before the command, so it is in place when the
  // command arrives.
  PortOut8(Base, INDICATOR_SELECT_REGISTER);
  PortOut8(Data, Indicator);
  PortOut8(Base, INDICATOR_COMMAND_REGISTER);
  PortOut8(Data, CodeType == EFI_ERROR_CODE ? INDICATOR_COMMAND_ERROR : INDICATOR_COMMAND_PROGRESS);
  // 0x00: the command was taken; 0xFF: nothing answers.
  for (UINT32 Poll = 0; Poll < INDICATOR_POLL_LIMIT; Poll++) {
    // Selects the command register again before each read. The loop is bounded, so a mailbox that
    // stays busy delays the report but cannot hang it; the wait then ends without an error.
    PortOut8(Base, INDICATOR_COMMAND_REGISTER);
    UINT8 Status = PortIn8(Data);
    if (Status == 0x00 || Status == 0xFF) return;
  }
}

}  // namespace

// ModeByte equals Code in each row, Mode0Byte need not: code 3 sends 3 in a nonzero mode and 0x0C
// in mode 0. The rows cover 0 to 26, which leaves 27 free for STATUS_INDICATOR_NONE.
constinit CONST INDICATOR_CODE_ROW IndicatorCodeTable[INDICATOR_CODE_ROWS] = {
    {0, 0, 0x00},   {1, 1, 0x08},   {2, 2, 0x0F},   {3, 3, 0x0C},   {4, 4, 0x0F},   {5, 5, 0x0F},   {6, 6, 0x06},
    {7, 7, 0x0E},   {8, 8, 0x0F},   {9, 9, 0x0F},   {10, 10, 0x0F}, {11, 11, 0x0D}, {12, 12, 0x03}, {13, 13, 0x09},
    {14, 14, 0x07}, {15, 15, 0x0F}, {16, 16, 0x00}, {17, 17, 0x04}, {18, 18, 0x0F}, {19, 19, 0x0F}, {20, 20, 0x0F},
    {21, 21, 0x0F}, {22, 22, 0x01}, {23, 23, 0x05}, {24, 24, 0x0F}, {25, 25, 0x0F}, {26, 26, 0x00},
};

EFI_STATUS SendStatusIndicator(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                               EFI_STATUS_CODE_VALUE Value, UINT32, CONST EFI_GUID *, CONST EFI_STATUS_CODE_DATA *) {
  UINT32 CodeType = Type & EFI_STATUS_CODE_TYPE_MASK;
  auto *Mode = LocatePpiInterface<PEI_INDICATOR_MODE_PPI>(PeiServices, &kModeGuid);
  if (Mode != nullptr && Mode->Mode != 0) {
    // In a nonzero mode errors pass without asking the settings, and types other than error and
    // progress are dropped.
    BOOLEAN Go =
        CodeType == EFI_ERROR_CODE || (CodeType == EFI_PROGRESS_CODE && ProgressIndicatorsEnabled(PeiServices));
    if (!Go) return EFI_SUCCESS;
  }
  UINT8 Code = STATUS_INDICATOR_NONE;
  UINT32 Cursor = 0;
  UINT32 Row = 0;
  // A code can have several map rows, and the first one with an indicator wins. Progress code
  // 0x03031001 matches rows 3 and 6, neither of which has one, so nothing is sent. Cursor carries
  // the position from one call to the next.
  while (Code == STATUS_INDICATOR_NONE && FindStatusCodeRow(PeiServices, Type, Value, &Cursor, &Row)) {
    Code = StatusCodeMap[Row].IndicatorCode;
  }
  if (Code == STATUS_INDICATOR_NONE) return EFI_SUCCESS;
  // Without the mode PPI the indicator takes the mode 0 path, as the gate
  // above already treats it.
  Mode = LocatePpiInterface<PEI_INDICATOR_MODE_PPI>(PeiServices, &kModeGuid);
  CONST INDICATOR_CODE_ROW *Entry = IndicatorRow(Code);
  if (Entry == nullptr) return EFI_SUCCESS;
  if (Mode != nullptr && Mode->Mode != 0) {
    SendToMailbox(PeiServices, CodeType, Entry->ModeByte);
    return EFI_SUCCESS;
  }
  auto *Output = LocatePpiInterface<PEI_INDICATOR_OUTPUT_PPI>(PeiServices, &kOutputGuid);
  if (Output != nullptr && Output->Output != nullptr) Output->Output(Entry->Mode0Byte);
  return EFI_SUCCESS;
}
