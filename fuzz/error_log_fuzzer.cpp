// libFuzzer harness: status codes reported through the status code PPI, the
// whole router with the serial port, POST codes and error actions, over a
// data store whose CMOS and DVAR store the input fills, so that the error
// log's slots and overflow item start as hostile content left them. Each
// report must change the error log exactly as a plain model says: an error
// code (by its own value or the first map row that has one, found by a
// plain scan instead of the look-up cache) lands in the first free slot,
// else behind the whole records of the overflow item, else nowhere; nothing
// else recorded. The routine runs on the firmware's stack, so that an error
// action that halts the board ends the input, not the harness.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "board/board.h"
#include "error_log_items.h"
#include "fuzz/support/data_store_board.h"
#include "statuscode/status_code_map.h"
#include "statuscode/status_code_router.h"
#include "variables/data_store.h"

namespace {

constexpr EFI_GUID kPlatform = PLATFORM_DATA_NAMESPACE_GUID;
constexpr EFI_GUID kVendor = {0x5A5A0001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr uint32_t kSlots[] = {ERROR_LOG_SLOT1_KEY, ERROR_LOG_SLOT2_KEY, ERROR_LOG_SLOT3_KEY};
constexpr EFI_STATUS_CODE_VALUE kValues[] = {0x0001100D, 0x92009802, 0x00051000, 0x0380814A,
                                             0x00011000, 0x030F8002, 0x03808100, 0x0380817F};

// What the error log holds: each slot's first item and the overflow item.
struct ErrorLogState {
  std::optional<uint8_t> slots[3];  // nullopt: not found
  std::optional<std::vector<uint8_t>> overflow;
  EFI_STATUS overflow_status = EFI_SUCCESS;
  bool operator==(const ErrorLogState &) const = default;
};

ErrorLogState readState(const EFI_PEI_SERVICES **services) {
  ErrorLogState state;
  for (size_t i = 0; i < 3; i++) {
    uint8_t byte = 0;
    UINTN size = 1;
    if (DataStoreGetData(services, kSlots[i], &kPlatform, &size, &byte) == EFI_SUCCESS) state.slots[i] = byte;
  }
  std::vector<uint8_t> overflow(64, 0);
  UINTN size = overflow.size();
  state.overflow_status = DataStoreGetData(services, ERROR_LOG_OVERFLOW_KEY, &kPlatform, &size, overflow.data());
  if (state.overflow_status == EFI_SUCCESS)
    state.overflow = std::vector<uint8_t>(overflow.begin(), overflow.begin() + size);
  return state;
}

// The error-log code of a report, by a plain scan of the map.
uint32_t errorLogCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
  if ((type & EFI_STATUS_CODE_TYPE_MASK) != EFI_ERROR_CODE) return 0;
  if ((value & 0x03808100) == 0x03808100) return value;
  for (const STATUS_CODE_MAP_ROW &row : StatusCodeMap) {
    if (row.CodeType == EFI_ERROR_CODE && row.Value == value && row.ErrorLogCode != 0) return row.ErrorLogCode;
  }
  return 0;
}

// The state after one record (code's low byte, 0) is stored.
ErrorLogState afterRecord(ErrorLogState state, uint8_t first) {
  for (auto &slot : state.slots) {
    if (!slot || *slot == 0) {
      slot = first;
      return state;
    }
  }
  // Not found counts as empty; another answer (an item longer than the
  // six bytes, for one) leaves the log as it was.
  if (state.overflow_status != EFI_SUCCESS && state.overflow_status != EFI_NOT_FOUND) return state;
  std::vector<uint8_t> overflow = state.overflow.value_or(std::vector<uint8_t>{});
  if (overflow.size() >= ERROR_LOG_OVERFLOW_SIZE) return state;
  overflow.resize(overflow.size() / 2 * 2);
  overflow.push_back(first);
  overflow.push_back(0);
  state.overflow = overflow;
  state.overflow_status = EFI_SUCCESS;
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::vector<uint32_t> keys = {ERROR_LOG_SLOT1_KEY, ERROR_LOG_SLOT1_KEY + 1, ERROR_LOG_SLOT2_KEY,
                                      ERROR_LOG_SLOT3_KEY, ERROR_LOG_OVERFLOW_KEY,  2};
  const EFI_PEI_SERVICES **services = fuzz::startDataStore(input, keys, {kPlatform, kVendor});

  struct Report {
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
  };
  std::vector<Report> reports;
  for (size_t n = input.ConsumeIntegralInRange<size_t>(0, 12); n > 0; n--) {
    EFI_STATUS_CODE_TYPE type = input.PickValueInArray<EFI_STATUS_CODE_TYPE>(
        {EFI_ERROR_CODE, EFI_ERROR_CODE | 0x40000000, EFI_ERROR_CODE | 0x80000000, EFI_PROGRESS_CODE, 3});
    EFI_STATUS_CODE_VALUE value =
        input.ConsumeBool() ? input.PickValueInArray(kValues) : input.ConsumeIntegral<EFI_STATUS_CODE_VALUE>();
    reports.push_back({type, value});
  }

  bool agreed = true;
  board::BootReport run = board::Board::instance().runAsFirmware([&] {
    if (StatusCodeInitHook(nullptr, services) != EFI_SUCCESS) return;
    for (const Report &report : reports) {
      ErrorLogState before = readState(services);
      uint32_t code = errorLogCode(report.type, report.value);
      ErrorLogState expected = code != 0 ? afterRecord(before, static_cast<uint8_t>(code)) : before;
      (void)(*services)->ReportStatusCode(services, report.type, report.value, 0, nullptr, nullptr);
      agreed &= readState(services) == expected;
    }
  });
  // A report may end the run the way firmware ends (an error action's dead
  // loop or reset); what it must not do is fault.
  if (run.fault || !agreed) __builtin_trap();
  return 0;
}
