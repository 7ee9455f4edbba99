// The hook lists' runner: every hook called in order, each start and return
// told to the debug agent, a failing hook no stop to the list.
#include "hooks/hook_lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/core_harness.h"

namespace {

// A hook is a plain function pointer without a context argument, so the calls are recorded in a
// global, which a test clears before its run.
std::vector<int> gCalls;

template <int N, EFI_STATUS RESULT>
EFI_STATUS EFIAPI hook(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **) {
  // A file handle that is not null is recorded as -N, so one comparison with {1, 2, 3} checks both
  // the order and the null handles.
  gCalls.push_back(FileHandle == nullptr ? N : -N);
  return RESULT;
}

TEST(HookLists, EveryHookRunsInOrderAndEachStartAndReturnIsReported) {
  const PLATFORM_HOOK hooks[] = {
      {hook<1, EFI_SUCCESS>, "First"},
      {hook<2, EFI_DEVICE_ERROR>, "FailingSecond"},
      {hook<3, EFI_SUCCESS>, "Third"},
      {nullptr, nullptr},
  };
  test::CoreHarness harness;
  gCalls.clear();
  board::BootReport report =
      harness.board().runAsFirmware([&] { RunHooks(PEI_HOOK_LIST_POST_MEMORY, hooks, nullptr, harness.services()); });
  EXPECT_EQ(gCalls, (std::vector<int>{1, 2, 3})) << "each with a NULL file handle, the failure no stop";

  struct Seen {
    uint32_t event, list, position;
    std::string name;
    uint32_t status;
    bool operator==(const Seen &) const = default;
  };
  std::vector<Seen> seen;
  for (const board::DebugEvent &event : report.debug_events) {
    if (event.event == PEI_DEBUG_EVENT_HOOK_STARTED) {
      PEI_DEBUG_HOOK_STARTED start;
      std::memcpy(&start, event.data.data(), sizeof(start));
      // The name follows the fixed part directly, without a terminator. This exact size check must
      // come before the name is read with NameLength below.
      ASSERT_EQ(event.data.size(), sizeof(start) + start.NameLength);
      seen.push_back({event.event, start.List, start.Position,
                      std::string(reinterpret_cast<const char *>(event.data.data()) + sizeof(start), start.NameLength),
                      0});
    } else if (event.event == PEI_DEBUG_EVENT_HOOK_RETURNED) {
      PEI_DEBUG_HOOK_RETURNED returned;
      // The event data is a byte buffer, so the structure is copied out and not read through a
      // cast pointer.
      std::memcpy(&returned, event.data.data(), sizeof(returned));
      seen.push_back({event.event, returned.List, returned.Position, "", returned.Status});
    }
  }
  const uint32_t started = PEI_DEBUG_EVENT_HOOK_STARTED;
  const uint32_t returned = PEI_DEBUG_EVENT_HOOK_RETURNED;
  const uint32_t b = PEI_HOOK_LIST_POST_MEMORY;
  // Positions count from 1 although the array starts at 0. The second hook's error is reported in
  // its return event, and the third hook still starts after it.
  EXPECT_EQ(seen, (std::vector<Seen>{{started, b, 1, "First", 0},
                                     {returned, b, 1, "", EFI_SUCCESS},
                                     {started, b, 2, "FailingSecond", 0},
                                     {returned, b, 2, "", EFI_DEVICE_ERROR},
                                     {started, b, 3, "Third", 0},
                                     {returned, b, 3, "", EFI_SUCCESS}}));
}

// The lists name each hook as its routine is called in the source.
TEST(HookLists, EveryHookOfBothListsHasItsName) {
  for (const PLATFORM_HOOK *list : {gPreMemoryHooks, gPostMemoryHooks}) {
    // A list ends at the entry whose Routine is null, so a list without that entry would be read
    // past its end.
    for (const PLATFORM_HOOK *hook = list; hook->Routine != nullptr; hook++) {
      ASSERT_NE(hook->Name, nullptr);
      EXPECT_LT(std::strlen(hook->Name), PEI_DEBUG_MAX_HOOK_NAME) << hook->Name;
    }
  }
  // This fixes the fifth place of the list; a hook added or moved before it has to change the
  // index here.
  EXPECT_STREQ(gPostMemoryHooks[4].Name, "CmosManagerPostMemoryHook");
}

}  // namespace
