// The move into permanent memory: InstallPeiMemory, then the switch that
// enters the core a second time on a stack in permanent RAM.
#include <gtest/gtest.h>

#include <cstring>

#include "board/memory_map.h"
#include "core/memory_services.h"
#include "core/ppi_database.h"
#include "pi_firmware_volume.h"
#include "platform/cpu_io.h"
#include "platform/guid_hob.h"
#include "ppi/load_file.h"
#include "ppi/loaded_image.h"
#include "ppi/permanent_memory.h"
#include "tests/support/core_harness.h"
#include "tests/support/status_code_recorder.h"

namespace {

using test::CoreHarness;

constexpr uint64_t kMemoryBase = board::kPermanentRamBase;
constexpr uint64_t kMemoryLength = 0x300000;
constexpr uint64_t kStackSize = 0x100000;  // half of the length, capped at 1 MiB
constexpr EFI_GUID kPoolPpiGuid{0x900D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

auto *const kCpuIoMarker = reinterpret_cast<EFI_PEI_CPU_IO_PPI *>(uintptr_t{0x11110000});
auto *const kPciCfgMarker = reinterpret_cast<EFI_PEI_PCI_CFG2_PPI *>(uintptr_t{0x22220000});

// What the permanent-memory notification sees at the second entry, before
// the post-memory hooks run.
struct SecondEntryView {
  bool called = false;
  uintptr_t services = 0;
  EFI_PEI_CPU_IO_PPI *cpu_io = nullptr;
  EFI_PEI_PCI_CFG2_PPI *pci_cfg = nullptr;
  uintptr_t stack_local = 0;
  uintptr_t pool_ppi_descriptor = 0;
  uintptr_t pool_ppi_interface = 0;
};
SecondEntryView gView;

EFI_STATUS EFIAPI onPermanentMemory(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  volatile int local = 0;
  gView.called = true;
  gView.services = reinterpret_cast<uintptr_t>(PeiServices);
  gView.cpu_io = (*PeiServices)->CpuIo;
  gView.pci_cfg = (*PeiServices)->PciCfg;
  gView.stack_local = reinterpret_cast<uintptr_t>(&local);
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  void *interface = nullptr;
  if (PeiLocatePpi(const_cast<const EFI_PEI_SERVICES **>(PeiServices), &kPoolPpiGuid, 0, &descriptor, &interface) ==
      EFI_SUCCESS) {
    gView.pool_ppi_descriptor = reinterpret_cast<uintptr_t>(descriptor);
    gView.pool_ppi_interface = reinterpret_cast<uintptr_t>(interface);
  }
  return EFI_SUCCESS;
}

// The DXE IPL's entry and its report of no DXE core, once for each call.
const std::vector<test::ReportedCode> kNoDxeCoreTwice = {
    {0x00000001, 0x03021001}, {0x80000002, 0x03021000}, {0x00000001, 0x03021001}, {0x80000002, 0x03021000}};

TEST(CoreMigration, InstallPeiMemoryLeadsToTheSecondEntryOnAStackInPermanentRam) {
  gView = {};
  CoreHarness harness(CoreHarness::Setup::kFirstEntry);
  const EFI_PEI_SERVICES **services = harness.services();
  test::StatusCodeRecorder recorder;
  ASSERT_EQ(PeiInstallPpi(services, recorder.descriptor()), EFI_SUCCESS);

  // A PPI whose descriptor and interface come from the pool, before memory.
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  uint32_t *interface = nullptr;
  ASSERT_EQ(PeiAllocatePool(services, sizeof(*descriptor), reinterpret_cast<void **>(&descriptor)), EFI_SUCCESS);
  ASSERT_EQ(PeiAllocatePool(services, sizeof(*interface), reinterpret_cast<void **>(&interface)), EFI_SUCCESS);
  *interface = 0xC0FFEE;
  *descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                 const_cast<EFI_GUID *>(&kPoolPpiGuid), interface};
  ASSERT_EQ(PeiInstallPpi(services, descriptor), EFI_SUCCESS);

  static EFI_GUID permanent_memory = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
  static EFI_PEI_NOTIFY_DESCRIPTOR watcher{
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &permanent_memory,
      onPermanentMemory};
  ASSERT_EQ(PeiNotifyPpi(services, &watcher), EFI_SUCCESS);

  ((EFI_PEI_SERVICES *)*services)->CpuIo = kCpuIoMarker;
  ((EFI_PEI_SERVICES *)*services)->PciCfg = kPciCfgMarker;

  // A recognisable interrupt table, to see it moved whole.
  board::IdtRegister old_idt = harness.board().cpu().idtr;
  auto *old_table = reinterpret_cast<uint8_t *>(uintptr_t{old_idt.base});
  for (uint32_t i = 0; i <= old_idt.limit; i++) old_table[i] = static_cast<uint8_t>(i * 7);

  uintptr_t old_hob_base = reinterpret_cast<uintptr_t>(harness.phit());
  uint64_t used = harness.phit()->EfiFreeMemoryBottom - old_hob_base;
  ASSERT_EQ(PeiInstallPeiMemory(services, kMemoryBase, kMemoryLength), EFI_SUCCESS);
  intptr_t delta = static_cast<intptr_t>(kMemoryBase + kStackSize - old_hob_base);

  PEI_CORE_PRIVATE *old_core = harness.core();
  board::BootReport report =
      harness.board().runAsFirmware([&] { PeiSwitchToPermanentMemory(harness.handOff(), old_core); });

  ASSERT_EQ(report.end, board::BootEnd::kDeadLoop);
  // With memory installed, the DXE IPL of hook list B runs; it finds no DXE
  // core in the empty boot volume, and neither does its second call.
  EXPECT_EQ(recorder.codes(), kNoDxeCoreTwice);

  // The second entry ran on the new stack, below the moved HOB list.
  ASSERT_TRUE(gView.called);
  EXPECT_GE(gView.stack_local, kMemoryBase);
  EXPECT_LT(gView.stack_local, kMemoryBase + kStackSize);
  EXPECT_EQ(gView.cpu_io, kCpuIoMarker) << "CpuIo is carried over from the old table";
  EXPECT_EQ(gView.pci_cfg, kPciCfgMarker) << "PciCfg is carried over from the old table";
  EXPECT_EQ(gView.pool_ppi_descriptor, reinterpret_cast<uintptr_t>(descriptor) + delta);
  EXPECT_EQ(gView.pool_ppi_interface, reinterpret_cast<uintptr_t>(interface) + delta);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>(gView.pool_ppi_interface), 0xC0FFEEu);

  // The services pointer below the moved table leads to the new record.
  EXPECT_EQ(report.services_pointer, gView.services);
  auto *core = PeiCorePrivateFromServices(reinterpret_cast<const EFI_PEI_SERVICES **>(gView.services));
  EXPECT_GE(reinterpret_cast<uintptr_t>(core), kMemoryBase);
  EXPECT_LT(reinterpret_cast<uintptr_t>(core), kMemoryBase + kStackSize);
  EXPECT_EQ(core->Signature, PEI_CORE_SIGNATURE);
  EXPECT_TRUE(core->MemoryInstalled);
  EXPECT_FALSE(core->SwitchPending);
  EXPECT_EQ(core->Services, &core->ServicesTable);
  EXPECT_EQ(core->ServicesTable.CpuIo, &gCpuIoPpi) << "the post-memory hook points CpuIo at the running image";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(core->HobList), kMemoryBase + kStackSize);
  EXPECT_EQ(core->LoadedImageDescriptor->Ppi, &core->LoadedImage);
  EXPECT_GE(reinterpret_cast<uintptr_t>(core->LoadedImageDescriptor), kMemoryBase + kStackSize);

  // The interrupt table moved into the pool, whole, with the same limit.
  board::IdtRegister new_idt = harness.board().cpu().idtr;
  EXPECT_EQ(new_idt.limit, old_idt.limit);
  EXPECT_GT(new_idt.base, kMemoryBase + kStackSize + used);
  EXPECT_LT(new_idt.base, kMemoryBase + kMemoryLength);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(uintptr_t{new_idt.base}), old_table, old_idt.limit + 1u), 0);
}

TEST(CoreMigration, WithoutPoolForTheLoadedImageDescriptorBothEntriesGoOnWithoutIt) {
  // A HOB list of the PHIT and the end HOB only: the first allocation fails.
  CoreHarness harness(board::kPeiTempRamBase, 64, CoreHarness::Setup::kFirstEntry);
  const EFI_PEI_SERVICES **services = harness.services();
  EXPECT_EQ(harness.core()->LoadedImageDescriptor, nullptr);
  const EFI_GUID loaded_image = LOADED_IMAGE_PPI_GUID;
  const EFI_GUID load_file = EFI_PEI_LOAD_FILE_PPI_GUID;
  EXPECT_EQ(PeiLocatePpi(services, &loaded_image, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(PeiLocatePpi(services, &load_file, 0, nullptr, nullptr), EFI_SUCCESS) << "the other PPIs are installed";
  test::StatusCodeRecorder recorder;
  ASSERT_EQ(PeiInstallPpi(services, recorder.descriptor()), EFI_SUCCESS);

  ASSERT_EQ(PeiInstallPeiMemory(services, kMemoryBase, kMemoryLength), EFI_SUCCESS);
  EXPECT_EQ(harness.core()->LoadedImageDescriptor, nullptr) << "a missing descriptor is not moved";
  PEI_CORE_PRIVATE *old_core = harness.core();
  board::BootReport report =
      harness.board().runAsFirmware([&] { PeiSwitchToPermanentMemory(harness.handOff(), old_core); });

  ASSERT_EQ(report.end, board::BootEnd::kDeadLoop);
  EXPECT_EQ(recorder.codes(), kNoDxeCoreTwice);
  auto *core =
      PeiCorePrivateFromServices(reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{report.services_pointer}));
  EXPECT_TRUE(core->MemoryInstalled);
  EXPECT_EQ(core->LoadedImageDescriptor, nullptr);
}

}  // namespace

namespace {

// Post-memory callbacks: the second entry reloads the PEIM named by each
// POST_MEMORY_CALLBACK_HOB and calls its callback moved by the same delta as
// its entry point.
constexpr uint32_t kDelta = 0x1000;
constexpr uint32_t kRecordedEntry = 0x40000000;

std::vector<uintptr_t> gCallbackCalls;  // file handles the callback saw
std::vector<uintptr_t> gLoadCalls;      // file handles the test loader was asked for

EFI_STATUS EFIAPI callbackInCopy(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **) {
  gCallbackCalls.push_back(reinterpret_cast<uintptr_t>(FileHandle));
  return EFI_SUCCESS;
}

// A header-only file, so the core's own loader finds no image in it.
EFI_FFS_FILE_HEADER *emptyFile(uint32_t address) {
  auto *file = reinterpret_cast<EFI_FFS_FILE_HEADER *>(uintptr_t{address});
  std::memset(file, 0, sizeof(*file));
  file->Size[0] = sizeof(EFI_FFS_FILE_HEADER);
  return file;
}

// Below the harness's boot volume: files outlast the switch, as in flash.
constexpr uint32_t kMovedFile = CoreHarness::kEmptyVolumeAddress - 0x80;
constexpr uint32_t kSameFile = CoreHarness::kEmptyVolumeAddress - 0x40;

// Loads kMovedFile at a new place and kSameFile where it was recorded.
EFI_STATUS EFIAPI testLoadFile(CONST EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                               UINT32 *AuthenticationState) {
  *AuthenticationState = 0;
  if (ImageAddress != nullptr) *ImageAddress = 0x51000000;
  if (ImageSize != nullptr) *ImageSize = 0x1000;
  uintptr_t handle = reinterpret_cast<uintptr_t>(FileHandle);
  gLoadCalls.push_back(handle);
  if (handle == kMovedFile)
    *EntryPoint = kRecordedEntry + kDelta;
  else if (handle == kSameFile)
    *EntryPoint = kRecordedEntry;
  else
    return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}

TEST(CoreMigration, PostMemoryCallbacksRunOnlyForPeimsThatMovedThroughTheFirstLoadFile) {
  // Only instance 0 of the LoadFile PPI reloads a PEIM for its callback. The
  // core's own loader finds no image in the header-only files, so with it in
  // front the test loader behind it is never asked.
  struct Case {
    const char *name;
    bool test_loader_first;
    std::vector<uintptr_t> loads;
    std::vector<uintptr_t> calls;
  };
  const Case cases[] = {
      {"test loader is instance 0", true, {kSameFile, kMovedFile}, {kMovedFile}},
      {"test loader is instance 1", false, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gCallbackCalls.clear();
    gLoadCalls.clear();
    CoreHarness harness(CoreHarness::Setup::kFirstEntry);
    const EFI_PEI_SERVICES **services = harness.services();
    static EFI_GUID load_file_guid = EFI_PEI_LOAD_FILE_PPI_GUID;
    static EFI_PEI_LOAD_FILE_PPI load_file{testLoadFile};
    static EFI_PEI_PPI_DESCRIPTOR load_file_descriptor{
        EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &load_file_guid, &load_file};
    if (c.test_loader_first) {
      ASSERT_EQ(PeiReInstallPpi(services, harness.core()->LoadFileDescriptor, &load_file_descriptor), EFI_SUCCESS);
    } else {
      ASSERT_EQ(PeiInstallPpi(services, &load_file_descriptor), EFI_SUCCESS);
    }
    emptyFile(kMovedFile);
    emptyFile(kSameFile);

    uint32_t callback = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&callbackInCopy)) - kDelta;
    const POST_MEMORY_CALLBACK_HOB hobs[] = {
        {0, kRecordedEntry, callback},           // no file: skipped
        {kSameFile, kRecordedEntry, callback},   // loads where it was: skipped
        {kMovedFile, kRecordedEntry, callback},  // moved: called in the copy
    };
    const EFI_GUID name = POST_MEMORY_CALLBACK_HOB_GUID;
    // Too short for the record: skipped without being read past its end.
    const uint32_t truncated[] = {kSameFile, kRecordedEntry};
    void *short_data = BuildGuidHob(services, &name, sizeof(truncated));
    ASSERT_NE(short_data, nullptr);
    std::memcpy(short_data, truncated, sizeof(truncated));
    for (const POST_MEMORY_CALLBACK_HOB &hob : hobs) {
      void *data = BuildGuidHob(services, &name, sizeof(hob));
      ASSERT_NE(data, nullptr);
      std::memcpy(data, &hob, sizeof(hob));
    }

    ASSERT_EQ(PeiInstallPeiMemory(services, kMemoryBase, kMemoryLength), EFI_SUCCESS);
    PEI_CORE_PRIVATE *old_core = harness.core();
    board::BootReport report =
        harness.board().runAsFirmware([&] { PeiSwitchToPermanentMemory(harness.handOff(), old_core); });
    ASSERT_EQ(report.end, board::BootEnd::kDeadLoop);
    EXPECT_EQ(gLoadCalls, c.loads);
    EXPECT_EQ(gCallbackCalls, c.calls);
    // Reloading for a callback is not a dispatch: the loaded-image data stays.
    auto *core =
        PeiCorePrivateFromServices(reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{report.services_pointer}));
    EXPECT_EQ(core->LoadedImage.FileHandle, nullptr);
  }
}

}  // namespace
