/*
 * Power-cycles the board before preparing the bare core, then runs the hooks on that core's
 * services.
 */
#include "tools/peisim/model/first_hooks.h"

#include "core/pei_core_private.h"
#include "hooks/hook_lists.h"

namespace peisim {

FirstHooks runUpToDataStore(board::Board &board) {
  board.powerCycle();
  FirstHooks out;
  out.services = PeiServicesOf(board.prepareBareCore().core);
  out.data_store_status = RunPreMemoryHooksUpToDataStore(nullptr, out.services);
  return out;
}

}  // namespace peisim
