/*
 * Tests the PEI core's entry: what it builds on the first pass, what it reports when something is
 * absent or full, and how it forwards reset and status code calls. Some tests boot the whole board
 * and examine the report, through inspectBoot where they need the PPI database. Others use a
 * CoreHarness and call single services. Test PPIs are installed as descriptors with static
 * storage, because the database keeps pointers to them, and a StatusCodeRecorder installed the
 * same way collects the codes reported. The board is a shared instance, so state such as CMOS can
 * carry over between boots.
 */
#include "core/pei_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "board/board.h"
#include "board/memory_map.h"
#include "core/debug_events.h"
#include "core/ppi_database.h"
#include "core/status_codes.h"
#include "platform/services_pointer.h"
#include "ppi/firmware_volume_info.h"
#include "ppi/load_file.h"
#include "ppi/loaded_image.h"
#include "ppi/reset.h"
#include "ppi/security2.h"
#include "tests/support/core_harness.h"
#include "tests/support/status_code_recorder.h"
#include "tools/peisim/model/boot_summary.h"

namespace {

using test::ReportedCode;

// Compares all 16 bytes, which is sound because EFI_GUID has no padding.
bool sameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// A template so that one search serves both the PPIs and the notifications of a boot summary. It
// returns the first match, or end() if there is none, so callers must compare with end() before
// they dereference the result.
template <typename Entries>
auto findGuid(const Entries &entries, const EFI_GUID &guid) {
  return std::find_if(entries.begin(), entries.end(), [&](const auto &entry) { return sameGuid(entry.guid, guid); });
}

TEST(CoreEntry, BootWithoutMemoryOrDxeIplHaltsAfterReportingBoth) {
  test::StatusCodeRecorder recorder;
  board::Board &board = board::Board::instance();
  // An earlier boot may have changed the shared board's CMOS. The first status code expected below
  // appears only when the store starts from the factory state.
  board.cmos().restoreFactoryState();
  board::BootOptions options;
  // Handing the recorder over as a SEC PPI has it installed before the core's own PPIs, so it also
  // catches codes from early in the boot.
  options.sec_ppis = recorder.descriptor();
  board::BootReport report = board.boot(options);

  EXPECT_EQ(report.end, board::BootEnd::kDeadLoop);
  ASSERT_FALSE(report.post_codes.empty());
  EXPECT_EQ(report.post_codes.front(), 0x10);
  // The data store reloads a factory-fresh CMOS from defaults first.
  EXPECT_EQ(recorder.codes(),
            (std::vector<ReportedCode>{{0x00000002, 0x92009802}, {0x80000002, 0x030F8002}, {0x80000002, 0x03028000}}));
}

TEST(CoreEntry, FirstEntryBuildsThePhitInstallsPpisAndRegistersNotifications) {
  // Two SEC PPIs of a made-up GUID, handed over as one list.
  static EFI_GUID sec_guid{0x5EC0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Both PPIs share one GUID, so only their interface addresses can show that the order of the
  // list was kept.
  static uint32_t sec_data[2] = {1, 2};
  static EFI_PEI_PPI_DESCRIPTOR sec_list[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &sec_guid, &sec_data[0]},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &sec_guid, &sec_data[1]}};
  board::BootOptions options;
  options.sec_ppis = sec_list;
  board::BootReport report = board::Board::instance().boot(options);
  peisim::BootSummary summary = peisim::inspectBoot(report);
  ASSERT_TRUE(summary.core_found);

  // The PHIT at the base of the PEI temporary RAM, as created.
  auto *phit = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(report.hand_off.PeiTemporaryRamBase);
  uint64_t base = board::kPeiTempRamBase;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(phit), base);
  EXPECT_EQ(phit->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(phit->Header.HobLength, 56);
  EXPECT_EQ(phit->Version, 9u);
  EXPECT_EQ(phit->BootMode, 0u);
  EXPECT_EQ(phit->EfiMemoryBottom, base);
  // No permanent memory exists when the PHIT is created, so its bounds are those of the PEI
  // temporary RAM.
  EXPECT_EQ(phit->EfiMemoryTop, base + board::kPeiTempRamSize);
  EXPECT_EQ(phit->EfiFreeMemoryTop, base + board::kPeiTempRamSize);
  EXPECT_EQ(phit->EfiFreeMemoryBottom, phit->EfiEndOfHobList + 8);
  EXPECT_EQ(summary.hob_list.hobs.front().type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(summary.hob_list.hobs.back().type, EFI_HOB_TYPE_END_OF_HOB_LIST);

  // SEC's PPIs first, in list order, then the core's own.
  ASSERT_GE(summary.ppis.size(), 4u);
  EXPECT_TRUE(sameGuid(summary.ppis[0].guid, sec_guid));
  EXPECT_EQ(summary.ppis[0].interface, test::addressOf(&sec_data[0]));
  EXPECT_EQ(summary.ppis[1].interface, test::addressOf(&sec_data[1]));
  EXPECT_TRUE(sameGuid(summary.ppis[2].guid, LOADED_IMAGE_PPI_GUID));
  EXPECT_NE(findGuid(summary.ppis, EFI_PEI_LOAD_FILE_PPI_GUID), summary.ppis.end());

  auto security = findGuid(summary.notifications, EFI_PEI_SECURITY2_PPI_GUID);
  ASSERT_NE(security, summary.notifications.end());
  // The two notifications differ in kind: the security one is of the dispatch type and the volume
  // one is not.
  EXPECT_TRUE(security->dispatch);
  auto volumes = findGuid(summary.notifications, EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID);
  ASSERT_NE(volumes, summary.notifications.end());
  EXPECT_FALSE(volumes->dispatch);
}

TEST(CoreEntry, NullSecListInstallsNothingOfSec) {
  board::BootReport report = board::Board::instance().boot();
  peisim::BootSummary summary = peisim::inspectBoot(report);
  ASSERT_TRUE(summary.core_found);
  ASSERT_FALSE(summary.ppis.empty());
  // With no SEC entries in front of it, the core's loaded image PPI moves from index 2 to index 0.
  EXPECT_TRUE(sameGuid(summary.ppis[0].guid, LOADED_IMAGE_PPI_GUID));
}

// SEC hands over more PPIs than the database holds: the core goes on
// without its own PPIs and notifications, and says which it lost.
TEST(CoreEntry, AFullPpiDatabaseAtTheFirstEntryIsReportedStepByStep) {
  static EFI_GUID sec_guid{0x5EC1, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // One entry more than there are slots. The entries start without the terminate flag, and only
  // the last one gets it below, so the list is read to its end and the final entry is the one that
  // cannot fit.
  static std::vector<EFI_PEI_PPI_DESCRIPTOR> sec_list(PEI_PPI_DATABASE_SLOTS + 1,
                                                      {EFI_PEI_PPI_DESCRIPTOR_PPI, &sec_guid, nullptr});
  sec_list.back().Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  test::CoreHarness harness;
  board::BootReport report =
      harness.board().runAsFirmware([&] { PeiInitializeCore(harness.core(), harness.handOff(), sec_list.data()); });
  std::vector<std::pair<uint32_t, uint32_t>> failed;
  for (const board::DebugEvent &event : report.debug_events) {
    // Other debug events are skipped, so the result holds just the failed steps, in the order in
    // which they happened.
    if (event.event != PEI_DEBUG_EVENT_CORE_STEP_FAILED) continue;
    PEI_DEBUG_CORE_STEP_FAILED step;
    // The event data is a plain run of bytes, so it is copied into the struct rather than read
    // through a cast pointer that might be misaligned.
    std::memcpy(&step, event.data.data(), sizeof(step));
    failed.emplace_back(step.Step, step.Status);
  }
  // The collected statuses are 32 bits wide, so the constant is cut to the same width. On a 64-bit
  // build the error bit at the top would otherwise make them differ.
  const uint32_t full = static_cast<uint32_t>(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(failed, (std::vector<std::pair<uint32_t, uint32_t>>{{PEI_DEBUG_STEP_SEC_PPIS, full},
                                                                {PEI_DEBUG_STEP_LOADED_IMAGE_PPI, full},
                                                                {PEI_DEBUG_STEP_SECURITY_NOTIFY, full},
                                                                {PEI_DEBUG_STEP_VOLUME_NOTIFY, full},
                                                                {PEI_DEBUG_STEP_LOAD_FILE_PPI, full}}));
  // The entries that fitted stay installed: the failure on the extra one does not undo them.
  EXPECT_EQ(harness.core()->InstalledCount, static_cast<INT32>(PEI_PPI_DATABASE_SLOTS));
}

TEST(CoreEntry, ServicesTableHeader) {
  test::CoreHarness harness;
  const EFI_PEI_SERVICES *table = *harness.services();
  EXPECT_EQ(table->Hdr.Signature, 0x5652455320494550ull);
  EXPECT_EQ(table->Hdr.Revision, 0x00010000u);
  // The header size covers the whole services table, not just the header struct.
  EXPECT_EQ(table->Hdr.HeaderSize, sizeof(EFI_PEI_SERVICES));
  EXPECT_EQ(table->Hdr.CRC32, 0u);
  EXPECT_EQ(table->CpuIo, nullptr);
  EXPECT_EQ(table->PciCfg, nullptr);
}

TEST(CoreEntry, ServicesPointerFollowsTheInterruptTable) {
  test::CoreHarness harness;
  EXPECT_EQ(ReadServicesPointer(), harness.services());
  // The slot is the 32-bit word below the table base, wherever the table is.
  uint32_t new_base = board::kTempRamBase + 0x800;
  // Moves the table base to offset 0x800 of the temporary RAM, which puts the slot at 0x7FC.
  harness.board().cpu().idtr = {0x7FF, new_base};
  // A made-up pointer that is stored and compared but not dereferenced. It fits in 32 bits, as the
  // slot requires.
  auto *fake = reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{0x12345678});
  WriteServicesPointer(fake);
  uint32_t slot = 0;
  std::memcpy(&slot, reinterpret_cast<void *>(uintptr_t{new_base - 4}), 4);
  EXPECT_EQ(slot, 0x12345678u);
  EXPECT_EQ(ReadServicesPointer(), fake);
}

// Stands in for a platform's reset PPI. The members are static because the PPI is a bare function
// pointer with no context argument. The device error differs from both success and
// EFI_NOT_AVAILABLE_YET, so it can only have come from this function.
struct ResetDouble {
  static inline int calls = 0;
  static EFI_STATUS EFIAPI reset(CONST EFI_PEI_SERVICES **) {
    calls++;
    return EFI_DEVICE_ERROR;
  }
};

TEST(CoreEntry, ResetSystemForwardsOrReportsItsAbsence) {
  test::CoreHarness harness;
  test::StatusCodeRecorder recorder;
  ASSERT_EQ(PeiInstallPpi(harness.services(), recorder.descriptor()), EFI_SUCCESS);
  EXPECT_EQ(PeiResetSystem(harness.services()), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(recorder.codes(), (std::vector<ReportedCode>{{0x40000002, 0x030F8001}}));

  static EFI_GUID reset_guid = EFI_PEI_RESET_PPI_GUID;
  static EFI_PEI_RESET_PPI reset_ppi{ResetDouble::reset};
  static EFI_PEI_PPI_DESCRIPTOR reset_descriptor{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                 &reset_guid, &reset_ppi};
  ASSERT_EQ(PeiInstallPpi(harness.services(), &reset_descriptor), EFI_SUCCESS);
  // Static state survives a repeated run of the test in the same process, so the count is cleared
  // first.
  ResetDouble::calls = 0;
  EXPECT_EQ(PeiResetSystem(harness.services()), EFI_DEVICE_ERROR);
  EXPECT_EQ(ResetDouble::calls, 1);
  // Still the one code from the call without a PPI: with a reset PPI present, its error is
  // returned but no absence is reported.
  EXPECT_EQ(recorder.codes().size(), 1u);
}

// Records what the status code service passes on. EFI_WRITE_PROTECTED is a result the service
// would hardly produce itself, so seeing it returned proves that it was handed through.
struct ForwardingDouble {
  static inline const EFI_PEI_SERVICES **services = nullptr;
  static inline UINT32 instance = 0;
  static inline const EFI_GUID *caller = nullptr;
  static inline const EFI_STATUS_CODE_DATA *data = nullptr;
  static EFI_STATUS EFIAPI report(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE,
                                  UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
    services = PeiServices;
    instance = Instance;
    caller = CallerId;
    data = Data;
    return EFI_WRITE_PROTECTED;
  }
};

TEST(CoreEntry, ReportStatusCodePassesAllArgumentsAndTheResult) {
  test::CoreHarness harness;
  // With no progress code PPI installed there is nobody to forward to, and the null caller and
  // data do no harm.
  EXPECT_EQ(PeiReportStatusCode(harness.services(), 1, 2, 3, nullptr, nullptr), EFI_NOT_AVAILABLE_YET);
  static EFI_GUID guid = EFI_PEI_PROGRESS_CODE_PPI_GUID;
  static EFI_PEI_PROGRESS_CODE_PPI ppi{ForwardingDouble::report};
  static EFI_PEI_PPI_DESCRIPTOR descriptor{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &guid,
                                           &ppi};
  ASSERT_EQ(PeiInstallPpi(harness.services(), &descriptor), EFI_SUCCESS);
  EFI_GUID caller{9, 9, 9, {9}};
  EFI_STATUS_CODE_DATA data{sizeof(EFI_STATUS_CODE_DATA), 0, {}};
  // Called through the services table rather than by name, which also shows that the table entry
  // leads to the forwarding function.
  EXPECT_EQ((*harness.services())->ReportStatusCode(harness.services(), 1, 2, 77, &caller, &data), EFI_WRITE_PROTECTED);
  EXPECT_EQ(ForwardingDouble::services, harness.services());
  EXPECT_EQ(ForwardingDouble::instance, 77u);
  // Comparing addresses rather than contents shows that the caller's own objects are passed on,
  // not copies of them.
  EXPECT_EQ(ForwardingDouble::caller, &caller);
  EXPECT_EQ(ForwardingDouble::data, &data);
}

}  // namespace
