#include "statuscode/status_code_router.h"

#include "platform/primitives.h"
#include "statuscode/checkpoint_id.h"
#include "statuscode/error_actions.h"
#include "statuscode/error_log.h"
#include "statuscode/post_codes.h"
#include "statuscode/serial_port.h"
#include "statuscode/status_code_text.h"
#include "statuscode/status_indicator.h"

namespace {

constexpr EFI_GUID kStatusCodePpiGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;

[[nodiscard]] EFI_STATUS UartInitRoutine(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **) { return UartInit(); }

}  // namespace

constinit CONST STATUS_CODE_INIT_ROUTINE StatusCodeInitRoutines[] = {UartInitRoutine, ErrorLogInit, nullptr};
constinit CONST STATUS_CODE_SIMPLE_ROUTINE StatusCodeSimpleRoutines[] = {ReportCheckpoint, nullptr};
constinit CONST STATUS_CODE_STRING_ROUTINE StatusCodeStringRoutines[] = {UartWriteText, nullptr};
constinit CONST STATUS_CODE_MISC_ROUTINE StatusCodeMiscRoutines[] = {LogErrorCode, SendStatusIndicator,
                                                                     DisplayCheckpointId, nullptr};
constinit CONST STATUS_CODE_CHECKPOINT_ROUTINE StatusCodeCheckpointRoutines[] = {WritePostCode, nullptr};

constinit CONST EFI_PEI_PROGRESS_CODE_PPI gStatusCodePpi = {ReportStatusCode};
constinit CONST EFI_PEI_PPI_DESCRIPTOR gStatusCodePpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kStatusCodePpiGuid,
    (VOID *)&gStatusCodePpi,
};

namespace {

// The text's buffer lives only while the string routines run: the routines
// after them (the error log writing through the data store to CMOS) make
// the deepest calls a report makes, before memory too.
__attribute__((noinline)) VOID SendText(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                        EFI_STATUS_CODE_VALUE Value, CONST EFI_STATUS_CODE_DATA *Data) {
  CHAR8 Text[STATUS_CODE_TEXT_SIZE];
  Text[0] = '\0';
  // A code without text leaves it empty, which is all the routines need.
  (VOID) StatusCodeToText(Type, Value, Data, Text);
  if (Text[0] == '\0') return;
  for (CONST STATUS_CODE_STRING_ROUTINE *Routine = StatusCodeStringRoutines; *Routine != nullptr; Routine++) {
    (*Routine)(PeiServices, Text);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                              EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                              CONST EFI_STATUS_CODE_DATA *Data) {
  StatusCodeTraceBegin(Type, Value, Instance);
  // The POST code goes out first, before anything that could hang.
  for (CONST STATUS_CODE_SIMPLE_ROUTINE *Routine = StatusCodeSimpleRoutines; *Routine != nullptr; Routine++) {
    (*Routine)(PeiServices, Type, Value);
  }
  SendText(PeiServices, Type, Value, Data);
  for (CONST STATUS_CODE_MISC_ROUTINE *Routine = StatusCodeMiscRoutines; *Routine != nullptr; Routine++) {
    (*Routine)(PeiServices, Type, Value, Instance, CallerId, Data);
  }
  // The report was made whatever an error action makes of it.
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_ERROR_CODE) (VOID) RunErrorActions(PeiServices, Type, Value);
  StatusCodeTraceEnd();
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI StatusCodeInitHook(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  for (CONST STATUS_CODE_INIT_ROUTINE *Routine = StatusCodeInitRoutines; *Routine != nullptr; Routine++) {
    (*Routine)(FileHandle, PeiServices);
  }
  // Installed last, so that the init routines have run before a report can come in through the
  // PPI.
  return (*PeiServices)->InstallPpi(PeiServices, &gStatusCodePpiDescriptor);
}
