/*
 * Turns fuzz input into a board with a running data store. The input is consumed in a fixed order,
 * CMOS choice and bytes first, then the DVAR records, and both are loaded into the shared board
 * before the core is prepared and the hooks run. A hook that fails traps, so a caller gets the
 * services table only after all of them succeeded.
 */
#include "fuzz/support/data_store_board.h"

#include <algorithm>
#include <array>

#include "board/board.h"
#include "core/pei_core_private.h"
#include "image/dvar/dvar_log.h"
#include "image/flash.h"
#include "platform/cpu_io.h"
#include "platform/platform_data.h"
#include "variables/data_store.h"

namespace fuzz {

namespace {

// Both lists must be non-empty: for a size of 0 the bound size() - 1 wraps round and the index
// falls outside the vector. A record the log refuses with ImageError is dropped and the loop goes
// on.
image::Bytes dvarCopy(FuzzedDataProvider &input, const std::vector<uint32_t> &keys,
                      const std::vector<EFI_GUID> &namespaces) {
  image::DvarLog log;
  for (size_t n = input.ConsumeIntegralInRange<size_t>(0, 16); n > 0; n--) {
    image::DvarRecord record;
    record.guid = namespaces[input.ConsumeIntegralInRange<size_t>(0, namespaces.size() - 1)];
    record.id = keys[input.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)];
    size_t length = input.ConsumeBool() ? 4 : input.ConsumeIntegralInRange<size_t>(1, 9);
    record.data = input.ConsumeBytes<uint8_t>(length);
    // ConsumeBytes returns fewer bytes than asked, even none, once the input runs out.
    if (record.data.empty()) record.data.push_back(0);
    record.type = input.PickValueInArray<uint8_t>({DVAR_RECORD_CURRENT, DVAR_RECORD_UPDATING, DVAR_RECORD_DELETED});
    try {
      log.add(record);
    } catch (const image::ImageError &) {
    }
  }
  return image::buildDvarCopy(log);
}

void require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

const EFI_PEI_SERVICES **startDataStore(FuzzedDataProvider &input, const std::vector<uint32_t> &keys,
                                        const std::vector<EFI_GUID> &namespaces) {
  board::Board &board = board::Board::instance();
  board.forgetRecords();
  board.restoreFactoryClock();
  std::array<uint8_t, 256> cmos = board.cmos().contents();
  // The clock's own registers stay as shipped.
  if (input.ConsumeBool()) {
    for (size_t at = 0x10; at < cmos.size(); at++) cmos[at] = input.ConsumeIntegral<uint8_t>();
  }
  // The flash erased once, 6 MiB: each input writes copy A only.
  static const image::FlashImage erased;
  static image::Bytes flash = erased.bytes();
  const image::Bytes copy = dvarCopy(input, keys, namespaces);
  std::copy(copy.begin(), copy.end(), flash.begin() + static_cast<ptrdiff_t>(image::kDvarCopyAAddress - erased.base()));
  board.loadFlash(flash);
  board.cmos().loadContents(cmos);

  const EFI_PEI_SERVICES **services = PeiServicesOf(board.prepareBareCore().core);
  require(CpuIoPreMemoryHook(nullptr, services) == EFI_SUCCESS);
  // Must come before DataStoreInit, which reads the HOBs published here.
  require(PublishPlatformData(nullptr, services) == EFI_SUCCESS);
  require(DataStoreInit(nullptr, services) == EFI_SUCCESS);
  return services;
}

}  // namespace fuzz
