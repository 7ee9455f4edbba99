// A boot's start up to the data store, for the views that show one service
// as a boot starts it (peisim datastore and nvram): a power cycle, a fresh
// core record with its HOB list in temporary RAM, and hook list A run up to
// the data store, on the flash the board holds.
#pragma once

#include "board/board.h"
#include "pei_services.h"

namespace peisim {

struct FirstHooks {
  const EFI_PEI_SERVICES **services = nullptr;
  EFI_STATUS data_store_status = EFI_SUCCESS;  // what the data store's hook returned
};

FirstHooks runUpToDataStore(board::Board &board);

}  // namespace peisim
