// The error log: a one-byte code for selected error status codes, kept in
// three slots of the data store and an overflow item behind them. Errors
// reported before the store exists wait in GUID HOBs and are stored once it
// is installed.
#pragma once

#include "error_log_items.h"
#include "ppi/data_store.h"

// The rule that makes a status code value its own error-log code.
inline constexpr UINT32 ERROR_LOG_SELF_CODED_MASK = 0x03808100;

// Routine of StatusCodeMiscRoutines.
[[nodiscard]] EFI_STATUS LogErrorCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                      CONST EFI_STATUS_CODE_DATA *Data);

// Routine of StatusCodeInitRoutines: flushes now and at every installation
// of the data-store PPI.
[[nodiscard]] EFI_STATUS ErrorLogInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// Deletes the overflow item and stores the first three pending records anew.
extern "C" [[nodiscard]] EFI_STATUS EFIAPI FlushErrorLog(EFI_PEI_SERVICES **PeiServices,
                                                         EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// Puts one record in the first free slot, else behind the overflow item.
[[nodiscard]] EFI_STATUS StoreErrorRecord(CONST EFI_PEI_SERVICES **PeiServices, UINT8 FirstByte, UINT8 SecondByte,
                                          CONST PEI_DATA_STORE_PPI *Store);
