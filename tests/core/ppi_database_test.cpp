/*
 * Drives the PEI core's PPI functions on a harness core and checks what the shared 128-slot array
 * then holds. PPIs fill it from slot 0 up and notifications from slot 127 down, so the capacity
 * tests count the slots left between the two ends. Callback notifications run inside the install
 * or register call itself, while dispatch ones wait for PeiProcessDispatchNotifications. Notify
 * functions append to one global log, which tests compare in order and clear between steps.
 * Results are also read back through locate and the core's own counters.
 */
#include "core/ppi_database.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/support/core_harness.h"

namespace {

using test::CoreHarness;

// Only the first field varies, so different numbers give different GUIDs and equal numbers give
// equal ones. The walk test reads the number back from Data1.
EFI_GUID guidNumber(uint32_t n) { return EFI_GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// Notify functions record their calls here, as "name:interface".
std::vector<std::string> gCalls;

// Each letter instantiates a separate function with its own address, so the log can tell
// notifications apart although the notify signature has no context argument.
template <char Name>
EFI_STATUS EFIAPI recordNotify(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  gCalls.push_back(std::string(1, Name) + ":" + std::to_string(reinterpret_cast<uintptr_t>(Ppi)));
  return EFI_SUCCESS;
}

// Must build the same text as recordNotify: call('c', 10) gives "c:10".
std::string call(char name, uintptr_t interface) { return std::string(1, name) + ":" + std::to_string(interface); }

class PpiDatabase : public testing::Test {
 protected:
  // The log is global and outlives the fixture, so entries of an earlier test would otherwise show
  // up in this one.
  void SetUp() override { gCalls.clear(); }

  const EFI_PEI_SERVICES **services() { return harness_.services(); }
  PEI_CORE_PRIVATE *core() { return harness_.core(); }

  // Descriptors and GUIDs must outlive the calls; keep them in stable storage.
  EFI_PEI_PPI_DESCRIPTOR *ppi(uint32_t guid, uintptr_t interface, bool last = true) {
    // The GUID goes in first because the descriptor stores its address. Growing a deque at the end
    // leaves existing elements where they are, so earlier descriptors stay valid.
    guids_.push_back(guidNumber(guid));
    ppis_.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI | (last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0u), &guids_.back(),
                     reinterpret_cast<void *>(interface)});
    return &ppis_.back();
  }
  // Only the GUID gets stable storage here. The descriptor is returned by value, and the core
  // keeps the address it is given, so the caller must hold it in a variable that lasts as long as
  // the core uses it. The caller also sets the terminate bit on the last element of a list.
  EFI_PEI_NOTIFY_DESCRIPTOR notify(uint32_t guid, UINTN flags, EFI_PEIM_NOTIFY_ENTRY_POINT function) {
    guids_.push_back(guidNumber(guid));
    return {flags, &guids_.back(), function};
  }
  uintptr_t locate(uint32_t guid, UINTN instance = 0) {
    EFI_GUID name = guidNumber(guid);
    void *interface = nullptr;
    // All ones marks a failed lookup, since 0 is an interface value that some tests install.
    if (PeiLocatePpi(services(), &name, instance, nullptr, &interface) != EFI_SUCCESS) return ~uintptr_t{0};
    return reinterpret_cast<uintptr_t>(interface);
  }

  CoreHarness harness_;
  std::deque<EFI_GUID> guids_;
  std::deque<EFI_PEI_PPI_DESCRIPTOR> ppis_;
};

TEST_F(PpiDatabase, LocateCountsInstancesInInstallationOrder) {
  EFI_PEI_PPI_DESCRIPTOR list[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, nullptr, reinterpret_cast<void *>(1)},
      {EFI_PEI_PPI_DESCRIPTOR_PPI, nullptr, reinterpret_cast<void *>(2)},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, nullptr, reinterpret_cast<void *>(3)}};
  EFI_GUID a = guidNumber(1), b = guidNumber(2);
  // The GUIDs run a, b, a for interfaces 1, 2, 3, so instance 1 of GUID 1 is interface 3:
  // instances are counted per GUID, not by position in the list.
  list[0].Guid = &a;
  list[1].Guid = &b;
  list[2].Guid = &a;
  ASSERT_EQ(PeiInstallPpi(services(), list), EFI_SUCCESS);
  EXPECT_EQ(locate(1, 0), 1u);
  EXPECT_EQ(locate(1, 1), 3u);
  EXPECT_EQ(locate(2, 0), 2u);
  EXPECT_EQ(locate(1, 2), ~uintptr_t{0});

  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  // A recognizable value, so that a write on the failing path would show.
  void *interface = reinterpret_cast<void *>(0x55);
  EXPECT_EQ(PeiLocatePpi(services(), &b, 1, &descriptor, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(descriptor, nullptr) << "out arguments stay untouched on failure";
  EXPECT_EQ(interface, reinterpret_cast<void *>(0x55));
  // The interface argument may be null when only the descriptor is wanted.
  EXPECT_EQ(PeiLocatePpi(services(), &b, 0, &descriptor, nullptr), EFI_SUCCESS);
  // The database hands back the caller's own descriptor, not a copy, which is why descriptors must
  // outlive the install call.
  EXPECT_EQ(descriptor, &list[1]);
}

TEST_F(PpiDatabase, BadFlagUndoesTheWholeList) {
  // One descriptor without the terminate bit, followed in memory by one without the PPI flag.
  EFI_GUID a = guidNumber(1);
  EFI_PEI_PPI_DESCRIPTOR list[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &a, nullptr},
                                   {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &a, nullptr}};
  EXPECT_EQ(PeiInstallPpi(services(), list), EFI_INVALID_PARAMETER);
  // The first descriptor was valid, so a count of 0 shows it was taken out again when the second
  // one failed.
  EXPECT_EQ(core()->InstalledCount, 0);
  EXPECT_EQ(PeiInstallPpi(services(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiNotifyPpi(services(), nullptr), EFI_INVALID_PARAMETER);

  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, recordNotify<'a'>),
                                          notify(1, EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, recordNotify<'b'>)};
  EXPECT_EQ(PeiNotifyPpi(services(), notifies), EFI_INVALID_PARAMETER);
  // The floor is the next free notification slot. 127 is the top of the array, so the valid first
  // notification was removed too.
  EXPECT_EQ(core()->NotifyFloor, 127);
}

TEST_F(PpiDatabase, FullArray) {
  // 127 PPIs and no notifications: one more still fits, then both kinds fail.
  for (uint32_t n = 0; n < 127; n++) ASSERT_EQ(PeiInstallPpi(services(), ppi(n, n)), EFI_SUCCESS);
  EXPECT_EQ(PeiInstallPpi(services(), ppi(500, 500)), EFI_SUCCESS);
  // With no notification registered, a PPI may also take slot 127, the one the first notification
  // would have used.
  EXPECT_EQ(core()->InstalledCount, 128);
  EXPECT_EQ(PeiInstallPpi(services(), ppi(501, 501)), EFI_OUT_OF_RESOURCES);
  EFI_PEI_NOTIFY_DESCRIPTOR late =
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, recordNotify<'a'>);
  EXPECT_EQ(PeiNotifyPpi(services(), &late), EFI_OUT_OF_RESOURCES);
  // GUID 1 is among the installed PPIs, so a registered callback would have run at once. The empty
  // log shows that the refused one never did.
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(PpiDatabase, ListThatFillsTheArrayKeepsItsStoredPartWithoutNotifying) {
  EFI_PEI_NOTIFY_DESCRIPTOR watcher =
      notify(7, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, recordNotify<'w'>);
  // Takes slot 127, leaving slots 0 to 126 for PPIs. The 125 installs below use 0 to 124, under
  // GUIDs that do not match the watcher.
  ASSERT_EQ(PeiNotifyPpi(services(), &watcher), EFI_SUCCESS);
  for (uint32_t n = 0; n < 125; n++) ASSERT_EQ(PeiInstallPpi(services(), ppi(100 + n, n)), EFI_SUCCESS);
  // Two free slots left; a list of three stores two and stops.
  EFI_GUID seven = guidNumber(7);
  EFI_PEI_PPI_DESCRIPTOR list[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &seven, reinterpret_cast<void *>(1)},
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &seven, reinterpret_cast<void *>(2)},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &seven, reinterpret_cast<void *>(3)}};
  EXPECT_EQ(PeiInstallPpi(services(), list), EFI_OUT_OF_RESOURCES);
  // Unlike a bad flag, a full array does not roll the list back: 125 + 2 = 127 PPIs remain.
  EXPECT_EQ(core()->InstalledCount, 127);
  EXPECT_EQ(locate(7, 1), 2u);
  // Both stored PPIs match the watcher's GUID, yet the failed install returns without running
  // callbacks.
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(PpiDatabase, CallbackRunsAtOnceDispatchWaitsForTheDispatcher) {
  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, recordNotify<'d'>),
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, recordNotify<'c'>)};
  ASSERT_EQ(PeiNotifyPpi(services(), notifies), EFI_SUCCESS);
  // The dispatch descriptor sits above every callback notification.
  EXPECT_EQ(core()->Entries[127].Notify, &notifies[0]);
  EXPECT_EQ(core()->Entries[126].Notify, &notifies[1]);
  // One dispatch notification occupies slot 127, so the dispatch floor has moved down to 126, the
  // slot where the callbacks begin.
  EXPECT_EQ(core()->DispatchFloor, 126);

  ASSERT_EQ(PeiInstallPpi(services(), ppi(1, 10)), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{call('c', 10)}));
  PeiProcessDispatchNotifications(services());
  EXPECT_EQ(gCalls, (std::vector<std::string>{call('c', 10), call('d', 10)}));
  PeiProcessDispatchNotifications(services());
  EXPECT_EQ(gCalls.size(), 2u) << "each installation is matched once";
}

TEST_F(PpiDatabase, LateCallbackRunsOncePerInstanceInInstallationOrder) {
  ASSERT_EQ(PeiInstallPpi(services(), ppi(1, 10)), EFI_SUCCESS);
  ASSERT_EQ(PeiInstallPpi(services(), ppi(2, 20)), EFI_SUCCESS);
  ASSERT_EQ(PeiInstallPpi(services(), ppi(1, 30)), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, recordNotify<'a'>),
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, recordNotify<'d'>),
      notify(2, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, recordNotify<'b'>)};
  ASSERT_EQ(PeiNotifyPpi(services(), notifies), EFI_SUCCESS);
  // Callbacks in list order, each against every instance; the dispatch one not yet.
  EXPECT_EQ(gCalls, (std::vector<std::string>{call('a', 10), call('a', 30), call('b', 20)}));
  // Leaves only what the dispatch pass adds. That pass must still catch up with both PPIs of GUID
  // 1 installed before the registration.
  gCalls.clear();
  PeiProcessDispatchNotifications(services());
  EXPECT_EQ(gCalls, (std::vector<std::string>{call('d', 10), call('d', 30)}));
}

TEST_F(PpiDatabase, DispatchNotificationsKeepRegistrationOrder) {
  EFI_PEI_NOTIFY_DESCRIPTOR first[] = {
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, recordNotify<'x'>),
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, recordNotify<'c'>),
      notify(1,
             EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK |
                 EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
             recordNotify<'y'>)};
  ASSERT_EQ(PeiNotifyPpi(services(), first), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR second =
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, recordNotify<'z'>);
  // A later registration: 'z' has to go below 'x' and 'y' but above the callback 'c' already
  // stored.
  ASSERT_EQ(PeiNotifyPpi(services(), &second), EFI_SUCCESS);
  ASSERT_EQ(PeiInstallPpi(services(), ppi(1, 5)), EFI_SUCCESS);
  // 'y' carries both kind bits. Were it treated as a callback, "y:5" would already be in the log
  // here.
  EXPECT_EQ(gCalls, (std::vector<std::string>{call('c', 5)})) << "0x40 takes precedence over 0x20";
  gCalls.clear();
  PeiProcessDispatchNotifications(services());
  EXPECT_EQ(gCalls, (std::vector<std::string>{call('x', 5), call('y', 5), call('z', 5)}));
}

// What a tool reads back after a boot: the PPIs in installation order, the
// notifications from the top slot down (dispatch ones above the callbacks)
// with their kind, and nothing past the ends however full the array is.
TEST_F(PpiDatabase, TheReadOnlyWalksSeeEverySlotInUse) {
  // Each walk starts from a cursor of 0 and ends on null. The cursor must be reset between the
  // two, because the first walk has moved it.
  auto walk = [&] {
    std::vector<std::string> seen;
    UINT32 cursor = 0;
    while (const EFI_PEI_PPI_DESCRIPTOR *ppi = PeiNextInstalledPpi(core(), &cursor)) {
      seen.push_back("ppi:" + std::to_string(reinterpret_cast<uintptr_t>(ppi->Ppi)));
    }
    cursor = 0;
    BOOLEAN dispatch = FALSE;
    while (const EFI_PEI_NOTIFY_DESCRIPTOR *notify = PeiNextNotification(core(), &cursor, &dispatch)) {
      seen.push_back(std::string(dispatch ? "dispatch:" : "callback:") + std::to_string(notify->Guid->Data1));
    }
    return seen;
  };
  EXPECT_TRUE(walk().empty());
  ASSERT_EQ(PeiInstallPpi(services(), ppi(1, 10)), EFI_SUCCESS);
  ASSERT_EQ(PeiInstallPpi(services(), ppi(2, 20)), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {
      notify(3, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, recordNotify<'a'>),
      notify(4, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, recordNotify<'d'>),
      notify(5, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, recordNotify<'b'>)};
  ASSERT_EQ(PeiNotifyPpi(services(), notifies), EFI_SUCCESS);
  // GUID 4 was registered second but comes first, because dispatch notifications sit above the
  // callbacks. 3 and 5 keep their list order.
  EXPECT_EQ(walk(), (std::vector<std::string>{"ppi:10", "ppi:20", "dispatch:4", "callback:3", "callback:5"}));

  // 2 PPIs and 3 notifications are in place, so 123 more PPIs use up all 128 slots.
  for (uint32_t n = 0; n < 123; n++) ASSERT_EQ(PeiInstallPpi(services(), ppi(100 + n, n)), EFI_SUCCESS);
  std::vector<std::string> full = walk();
  ASSERT_EQ(full.size(), 128u) << "every slot";
  // Index 124 is the last of 125 PPIs. Two came before the loop, so it holds n = 122, and the
  // notifications start at index 125.
  EXPECT_EQ(full[124], "ppi:122");
  EXPECT_EQ(full[125], "dispatch:4");
}

TEST_F(PpiDatabase, ReInstallKeepsTheInstanceNumber) {
  EFI_PEI_PPI_DESCRIPTOR *first = ppi(1, 10);
  EFI_PEI_PPI_DESCRIPTOR *second = ppi(1, 20);
  ASSERT_EQ(PeiInstallPpi(services(), first), EFI_SUCCESS);
  ASSERT_EQ(PeiInstallPpi(services(), second), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR watcher =
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, recordNotify<'w'>);
  ASSERT_EQ(PeiNotifyPpi(services(), &watcher), EFI_SUCCESS);
  // Registering the watcher already ran it for interfaces 10 and 20.
  gCalls.clear();

  EFI_PEI_PPI_DESCRIPTOR *replacement = ppi(1, 99);
  ASSERT_EQ(PeiReInstallPpi(services(), second, replacement), EFI_SUCCESS);
  // The replacement takes over the slot of the old descriptor, so it stays instance 1 and
  // interface 10 stays instance 0.
  EXPECT_EQ(locate(1, 1), 99u);
  EXPECT_EQ(locate(1, 0), 10u);
  EXPECT_EQ(gCalls, (std::vector<std::string>{call('w', 99)}));

  // Over itself: allowed, and the callbacks run again.
  ASSERT_EQ(PeiReInstallPpi(services(), replacement, replacement), EFI_SUCCESS);
  EXPECT_EQ(gCalls.size(), 2u);

  // The replacement has the same GUID, but the old descriptor itself is no longer in the array,
  // and the search compares addresses.
  EXPECT_EQ(PeiReInstallPpi(services(), second, replacement), EFI_NOT_FOUND) << "identity, not GUID";
  EFI_PEI_PPI_DESCRIPTOR no_flag = *replacement;
  no_flag.Flags = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  // The descriptor to replace is installed at this point, so the missing PPI flag is the reason
  // for the refusal.
  EXPECT_EQ(PeiReInstallPpi(services(), replacement, &no_flag), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiReInstallPpi(services(), nullptr, replacement), EFI_INVALID_PARAMETER);
}

// A notify function that installs a PPI and registers another dispatch
// notification from inside the outer pass.
struct Nested {
  // Set by the test and used once: null means there is nothing left to install.
  static inline EFI_PEI_PPI_DESCRIPTOR *inner_ppi = nullptr;
  static inline EFI_PEI_NOTIFY_DESCRIPTOR *inner_notify = nullptr;
  static EFI_STATUS EFIAPI outer(EFI_PEI_SERVICES **services, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
    gCalls.push_back(call('o', reinterpret_cast<uintptr_t>(Ppi)));
    if (inner_ppi != nullptr) {
      // Notify functions receive a non-const services pointer, while the PPI functions take a
      // const one.
      auto *const_services = const_cast<const EFI_PEI_SERVICES **>(services);
      EFI_PEI_PPI_DESCRIPTOR *ppi = inner_ppi;
      // Cleared before the nested calls, so that when this function runs again for the inner PPI
      // it only records the call.
      inner_ppi = nullptr;
      (void)PeiInstallPpi(const_services, ppi);
      (void)PeiNotifyPpi(const_services, inner_notify);
    }
    return EFI_SUCCESS;
  }
};

TEST_F(PpiDatabase, NestedNotificationsKeepTheirBounds) {
  EFI_PEI_NOTIFY_DESCRIPTOR outer =
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, Nested::outer);
  EFI_PEI_NOTIFY_DESCRIPTOR inner =
      notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, recordNotify<'i'>);
  // Only built here, not installed. The outer function installs it during the dispatch pass.
  Nested::inner_ppi = ppi(1, 2);
  Nested::inner_notify = &inner;
  ASSERT_EQ(PeiNotifyPpi(services(), &outer), EFI_SUCCESS);
  ASSERT_EQ(PeiInstallPpi(services(), ppi(1, 1)), EFI_SUCCESS);
  PeiProcessDispatchNotifications(services());
  // The outer pass sees only PPI 1; the PPI installed and the notification
  // registered inside it are matched by the repeated rounds, each pair once.
  EXPECT_EQ(gCalls, (std::vector<std::string>{call('o', 1), call('o', 2), call('i', 1), call('i', 2)}));
  gCalls.clear();
  PeiProcessDispatchNotifications(services());
  // The inner PPI and notification were matched within the first call, so a second one finds no
  // new pair.
  EXPECT_TRUE(gCalls.empty());
}

}  // namespace
