// The ia32 firmware on QEMU's q35 machine: the project's flash image boots
// from the reset vector through PEI into the 64-bit DXE stub, and a damaged
// boot volume takes the path it takes on the emulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "debug_channel.h"
#include "image/elf_reader.h"
#include "image/flash.h"
#include "image/guid.h"
#include "image/reader.h"
#include "qemu/q35_platform.h"
#include "scenarios/demo_image.h"
#include "scenarios/manifest_image.h"
#include "scenarios/qemu_run.h"
#include "tests/support/peisim_command.h"

namespace {

using image::Bytes;

constexpr unsigned kTimeoutSeconds = 60;

// The clock chip's ports, as offsets from 0x70, and the data store's CMOS
// check byte.
constexpr uint16_t kCmosIndexPort = 0;
constexpr uint16_t kCmosDataPort = 1;
constexpr uint8_t kCmosCheckRegister = 0x6F;

#define REQUIRE_QEMU()                               \
  if (!test::programInstalled("qemu-system-x86_64")) \
  GTEST_SKIP() << "qemu-system-x86_64 is not installed (scripts/setup.sh installs it)"

std::string ia32Dir() {
  std::optional<std::string> dir = scenarios::ia32BuildDir();
  if (!dir) throw std::runtime_error("built without the ia32 build");
  return *dir;
}

// The image boards/q35.toml describes, as `peisim build` writes it.
image::ManifestImage q35Image() { return scenarios::composeManifestFile(scenarios::q35ManifestPath(), false); }

scenarios::QemuBoot bootOnQemu(const Bytes &flash) {
  return scenarios::runQemu(flash, {.timeout_seconds = kTimeoutSeconds}).boots.back();
}

// One boot of the QEMU demo image, shared by the tests that read it, with
// QEMU's own trace of the configuration reads that reached a device.
const scenarios::QemuRun &demoRun() {
  static const scenarios::QemuRun run =
      scenarios::runQemu(q35Image().flash, {.timeout_seconds = kTimeoutSeconds, .trace_events = "pci_cfg_read"});
  return run;
}

const scenarios::QemuBoot &demoBoot() { return demoRun().boots.back(); }

uint64_t number(const std::string &text) { return std::stoull(text, nullptr, 16); }

struct Range {
  uint64_t first, last;
  bool holds(uint64_t address) const { return address >= first && address <= last; }
  bool operator==(const Range &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Range &range) {
  return out << std::hex << "0x" << range.first << "-0x" << range.last << std::dec;
}

// Every "<label>0xFIRST-0xLAST" range of a serial text.
std::vector<Range> ranges(const std::string &text, const std::string &label) {
  std::vector<Range> found;
  std::regex pattern(label + "0x([0-9A-F]{8,16})-0x([0-9A-F]{8,16})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    found.push_back({number((*it)[1]), number((*it)[2])});
  }
  return found;
}

std::vector<Range> ranges(const std::string &label) { return ranges(demoBoot().serial_text, label); }

TEST(QemuBoot, EndsInTheDxeStubWithItsSuccessCode) {
  REQUIRE_QEMU();
  ASSERT_EQ(demoBoot().end, scenarios::QemuEnd::kDebugExit) << scenarios::describe(demoBoot()) << "\n"
                                                            << demoBoot().serial_text;
  EXPECT_EQ(demoBoot().exit_value, Q35_EXIT_DXE_STUB_SUCCESS);
}

TEST(QemuBoot, PostCodesComeInOrder) {
  REQUIRE_QEMU();
  const std::vector<uint8_t> expected = {
      0x10,        // the core's entry, first of all
      0x2B, 0x2E,  // the memory PEIM, before memory: reading the size, configuring
      0x37,        // the post-memory module
      0x4F, 0x60,  // the DXE IPL: its start, the hand-off
  };
  EXPECT_EQ(demoBoot().post_codes, expected);
}

// QEMU's CMOS is not this board's: the data store finds it untrusted and
// reloads it from the firmware's defaults, as for any CMOS it cannot trust;
// the RAM size QEMU kept there reached the memory PEIM through SEC first.
TEST(QemuBoot, QemusCmosIsReloadedFromTheFirmwaresDefaults) {
  REQUIRE_QEMU();
  EXPECT_NE(demoBoot().serial_text.find("ERROR: Type:2; Severity:0; Class:92; Subclass:0; Operation: 9802"),
            std::string::npos)
      << demoBoot().serial_text;
  EXPECT_EQ(demoBoot().end, scenarios::QemuEnd::kDebugExit);
}

// After the switch the services table lies on the new stack in permanent
// memory, and its InstallPpi slot names the core's relocated copy: the page
// block the core loaded itself into, plus the routine's place in the image.
TEST(QemuBoot, CoreRunsAsARelocatedCopyInPermanentMemory) {
  REQUIRE_QEMU();
  std::smatch report;
  ASSERT_TRUE(std::regex_search(demoBoot().serial_text, report,
                                std::regex("PEI services at 0x([0-9a-f]{8}), InstallPpi at 0x([0-9a-f]{8}), this "
                                           "module at 0x([0-9a-f]{8})")))
      << demoBoot().serial_text;
  const uint64_t services = number(report[1]);
  const uint64_t install_ppi = number(report[2]);
  const uint64_t module = number(report[3]);

  std::vector<Range> phit = ranges("PHIT: memory ");
  ASSERT_EQ(phit.size(), 1u);
  for (uint64_t address : {services, install_ppi, module}) EXPECT_TRUE(phit[0].holds(address)) << std::hex << address;

  const Bytes core = image::readFile(ia32Dir() + "/qemu/pei_core.elf");
  const uint64_t rva = image::ElfFile(core).findSymbol("PeiInstallPpi")->value;
  bool in_a_loaded_copy = false;
  for (const Range &allocation : ranges("Allocation: ")) {
    in_a_loaded_copy |= allocation.holds(install_ppi) && install_ppi - allocation.first == rva;
  }
  EXPECT_TRUE(in_a_loaded_copy) << std::hex << install_ppi << " is not PeiInstallPpi in a page block the core loaded";
}

// QEMU's host bridge decodes the window's base from bit 28 up at every
// length, as measured: SEC's value opens it where the firmware looks, and
// the board's 0xF8000000 would not. The window is read from QEMU's own
// memory tree after the register is written through its monitor.
TEST(QemuWindow, HostBridgeOpensTheWindowWhereQemuDecodesIt) {
  REQUIRE_QEMU();
  struct Case {
    uint32_t value;  // written to 0:0.0 register 0x60
    std::optional<Range> window;
  };
  const Case cases[] = {
      {Q35_PCI_EXPRESS_BASE | Q35_PCIEXBAR_LENGTH_64MB | Q35_PCIEXBAR_ENABLE,
       Range{Q35_PCI_EXPRESS_BASE, Q35_PCI_EXPRESS_BASE + Q35_PCI_EXPRESS_SIZE - 1}},
      {0xF8000000 | Q35_PCIEXBAR_LENGTH_64MB | Q35_PCIEXBAR_ENABLE, Range{0xF0000000, 0xF3FFFFFF}},
      {0xE0000000 | Q35_PCIEXBAR_ENABLE, Range{0xE0000000, 0xEFFFFFFF}},  // 256 MiB
      {0xE0000000 | (3 << 1) | Q35_PCIEXBAR_ENABLE, std::nullopt},        // the reserved length
  };
  // The processor halts at the reset vector.
  Bytes flash(0x10000, 0xFF);
  flash[0xFFF0] = 0xFA;  // cli
  flash[0xFFF1] = 0xF4;  // hlt
  const std::regex window(R"(([0-9a-f]{16})-([0-9a-f]{16}) \(prio -?\d+, i/o\): pcie-mmcfg-mmio)");
  for (const Case &c : cases) {
    char value[16];
    std::snprintf(value, sizeof(value), "0x%08x", c.value);
    const scenarios::QemuRun run = scenarios::runQemu(
        flash, {.timeout_seconds = kTimeoutSeconds,
                .monitor_commands = {"o /w 0xcf8 0x80000064", "o /w 0xcfc 0", "o /w 0xcf8 0x80000060",
                                     std::string("o /w 0xcfc ") + value, "info mtree"}});
    std::smatch found;
    if (!c.window) {
      EXPECT_FALSE(std::regex_search(run.monitor_text, found, window)) << value << ": " << found[0];
      continue;
    }
    ASSERT_TRUE(std::regex_search(run.monitor_text, found, window)) << value << "\n" << run.monitor_text;
    EXPECT_EQ((Range{number(found[1]), number(found[2])}), *c.window) << value;
  }
}

// SEC opened the window where the platform table reports it, and the
// registers read through it are the devices' own: the same as through
// 0xCF8/0xCFC, and each one a read QEMU traced at that device and register,
// the root port's extended capability at 0x100 among them.
TEST(QemuWindow, RegistersReadTheSameThroughTheWindowAndThePorts) {
  REQUIRE_QEMU();
  const std::string &text = demoBoot().serial_text;
  char expected[64];
  std::snprintf(expected, sizeof(expected), "q35: PCI express window register 0x00000000%08x",
                Q35_PCI_EXPRESS_BASE | Q35_PCIEXBAR_LENGTH_64MB | Q35_PCIEXBAR_ENABLE);
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  std::snprintf(expected, sizeof(expected), "q35: PCI express window at 0x%08x,", Q35_PCI_EXPRESS_BASE);
  EXPECT_NE(text.find(expected), std::string::npos) << text;

  const std::regex read(
      R"(q35: 0:([0-9a-f]{2})\.0 register 0x([0-9a-f]{3}): 0x([0-9a-f]{8}) through the window(, 0x([0-9a-f]{8}) through 0xCF8)?)");
  std::set<std::pair<uint64_t, uint64_t>> registers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), read); it != std::sregex_iterator(); ++it) {
    const std::smatch &line = *it;
    const uint64_t device = number(line[1]), offset = number(line[2]), value = number(line[3]);
    registers.insert({device, offset});
    // Where no device answers, QEMU reads zeros through the window and all
    // ones through the ports.
    EXPECT_NE(value, 0u) << line[0];
    EXPECT_NE(value, 0xFFFFFFFFu) << line[0];
    if (offset < 0x100) {
      EXPECT_EQ(line[5], line[3]) << line[0];
    } else {
      EXPECT_FALSE(line[4].matched) << line[0];
    }
    char traced[64];
    std::snprintf(traced, sizeof(traced), " 00:%02x.0 @0x%x -> 0x%x\n", static_cast<unsigned>(device),
                  static_cast<unsigned>(offset), static_cast<unsigned>(value));
    EXPECT_NE(demoRun().trace_text.find(traced), std::string::npos) << "QEMU traced no read" << traced;
  }
  EXPECT_EQ(registers.size(), 5u) << text;
  EXPECT_TRUE(registers.count({Q35_ROOT_PORT_DEVICE, 0x100})) << text;
}

TEST(QemuBoot, DxeStubRunsInLongModeAndSummarisesTheHobList) {
  REQUIRE_QEMU();
  const std::string &text = demoBoot().serial_text;
  EXPECT_NE(text.find("DXE stub: running in 64-bit mode"), std::string::npos) << text;
  EXPECT_NE(text.find("(long mode active)"), std::string::npos) << text;
  EXPECT_NE(text.find("DXE stub: HOB list OK"), std::string::npos) << text;

  // The PHIT covers the permanent memory the memory PEIM installed: the top
  // 64 MiB below the RAM QEMU reports.
  std::vector<Range> phit = ranges("PHIT: memory ");
  ASSERT_EQ(phit.size(), 1u);
  EXPECT_EQ(phit[0].last + 1 - phit[0].first, Q35_PEI_MEMORY_SIZE);
  std::vector<Range> memory = ranges("Memory: system memory ");
  ASSERT_EQ(memory.size(), 2u);
  EXPECT_EQ(memory[0].first, 0u);
  EXPECT_EQ(memory[1].first, 0x00100000u);
  EXPECT_EQ(memory[1].last, phit[0].last);

  std::smatch module;
  ASSERT_TRUE(std::regex_search(text, module,
                                std::regex("Module: DXE core 0x([0-9A-F]{8})-0x([0-9A-F]{8}), entry 0x([0-9A-F]{8}), "
                                           "file ([0-9A-F-]{36})")))
      << text;
  const std::vector<image::ModuleFile> modules = q35Image().modules;
  auto stub = std::find_if(modules.begin(), modules.end(), [](const auto &file) { return file.name == "DxeStub"; });
  ASSERT_NE(stub, modules.end());
  EXPECT_EQ(module[4].str(), image::formatGuid(stub->file));
  const Range image{number(module[1]), number(module[2])};
  EXPECT_TRUE(image.holds(number(module[3])));
  EXPECT_TRUE(phit[0].holds(image.first));
}

// The RAM QEMU maps for each -m, against what the firmware hands to DXE.
// Below 1 MiB the firmware describes conventional memory only, which QEMU
// maps as RAM; the rest of that MiB is the legacy video and ROM window.
// From 1 MiB up every range QEMU maps is a system memory HOB, the part it
// puts above 4 GiB included, and the permanent memory PEI ran in is the top
// of the RAM below 4 GiB.
class QemuMemory : public testing::TestWithParam<unsigned> {};

TEST_P(QemuMemory, SystemMemoryHobsAreTheRamQemuMaps) {
  REQUIRE_QEMU();
  const scenarios::QemuRun run =
      scenarios::runQemu(q35Image().flash, {.timeout_seconds = kTimeoutSeconds, .memory_mib = GetParam()});
  const scenarios::QemuBoot &boot = run.boots.back();
  ASSERT_EQ(boot.exit_value, Q35_EXIT_DXE_STUB_SUCCESS) << scenarios::describe(boot) << "\n" << boot.serial_text;

  constexpr uint64_t kOneMiB = 0x100000;
  std::vector<Range> reported = ranges(boot.serial_text, "Memory: system memory ");
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), (Range{0, 0x9FFFF}));
  std::vector<Range> qemu_above, qemu_below;
  for (const scenarios::QemuRange &piece : run.machine_ram) {
    if (piece.end() > kOneMiB) qemu_above.push_back({std::max(piece.start, kOneMiB), piece.end() - 1});
    if (piece.start < kOneMiB) qemu_below.push_back({piece.start, std::min(piece.end(), kOneMiB) - 1});
  }
  EXPECT_TRUE(std::any_of(
      qemu_below.begin(), qemu_below.end(),
      [&](const Range &piece) { return piece.holds(reported.front().first) && piece.holds(reported.front().last); }))
      << "QEMU maps no RAM under " << reported.front();
  EXPECT_EQ(std::vector<Range>(reported.begin() + 1, reported.end()), qemu_above);

  std::vector<Range> phit = ranges(boot.serial_text, "PHIT: memory ");
  ASSERT_EQ(phit.size(), 1u);
  ASSERT_GE(reported.size(), 2u);
  EXPECT_EQ(phit[0].last, reported[1].last);
  EXPECT_LT(phit[0].last, 0x100000000u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, QemuMemory, testing::Values(128u, 512u, 2048u, 2900u, 4096u, 8192u),
                         [](const testing::TestParamInfo<unsigned> &info) {
                           return std::to_string(info.param) + "MiB";
                         });

// One QEMU process across guest resets: the DXE stub resets the machine
// after each boot, QEMU keeps its CMOS, and the second boot trusts what the
// first left there (no reload, so no report of one) and finds the machine's
// RAM, the part above 4 GiB too, where QEMU counted it at power-on. The
// firmware writes no flash, so the machine's copy of it ends as it began.
TEST(QemuReboots, TheSecondBootFindsTheCmosTheFirstWroteValid) {
  REQUIRE_QEMU();
  const scenarios::QemuRun run =
      scenarios::runQemu(q35Image().flash, {.timeout_seconds = kTimeoutSeconds, .memory_mib = 4096, .boots = 2});
  ASSERT_EQ(run.boots.size(), 2u);
  const std::string reload = "ERROR: Type:2; Severity:0; Class:92; Subclass:0; Operation: 9802";
  for (const scenarios::QemuBoot &boot : run.boots) {
    EXPECT_EQ(boot.exit_value, Q35_EXIT_DXE_STUB_SUCCESS) << scenarios::describe(boot) << "\n" << boot.serial_text;
  }
  EXPECT_NE(run.boots[0].serial_text.find(reload), std::string::npos) << run.boots[0].serial_text;
  EXPECT_EQ(run.boots[1].serial_text.find(reload), std::string::npos) << run.boots[1].serial_text;
  EXPECT_EQ(run.boots[1].post_codes, run.boots[0].post_codes);
  const std::vector<Range> memory = ranges(run.boots[0].serial_text, "Memory: system memory ");
  EXPECT_EQ(memory.size(), 3u);
  EXPECT_EQ(ranges(run.boots[1].serial_text, "Memory: system memory "), memory);
  EXPECT_EQ(run.flash_bytes_changed, 0u);
}

// A boot that ends without a reset ends the run, however many boots were
// asked for.
TEST(QemuReboots, ABootThatDoesNotResetEndsTheRun) {
  REQUIRE_QEMU();
  Bytes flash(0x10000, 0xFF);
  flash[0xFFF0] = 0xFA;  // cli
  flash[0xFFF1] = 0xF4;  // hlt
  const scenarios::QemuRun run = scenarios::runQemu(flash, {.timeout_seconds = kTimeoutSeconds, .boots = 3});
  ASSERT_EQ(run.boots.size(), 1u);
  EXPECT_EQ(run.boots[0].end, scenarios::QemuEnd::kHalted);
}

// Too little RAM for the permanent memory above the temporary RAM: the
// memory PEIM says so, and PEI ends without memory.
TEST(QemuBoot, TooLittleMemoryIsReportedAndPeiEnds) {
  REQUIRE_QEMU();
  const scenarios::QemuBoot boot =
      scenarios::runQemu(q35Image().flash, {.timeout_seconds = kTimeoutSeconds, .memory_mib = 64}).boots.back();
  EXPECT_EQ(boot.end, scenarios::QemuEnd::kHalted) << scenarios::describe(boot);
  // The memory subclass's "none detected", then the core's missing memory.
  EXPECT_NE(boot.serial_text.find("Severity:80; Class:0; Subclass:5; Operation: 1009"), std::string::npos)
      << boot.serial_text;
  EXPECT_EQ(boot.post_codes.back(), 0x55);
}

// Breaks the header checksum of the boot volume's file at `index`; the
// PEI_CORE file comes first. The walk, SEC's as the core's, ends there.
void damageFile(Bytes &flash, uint64_t flash_base, uint64_t volume, size_t index) {
  image::ByteView bytes(flash);
  image::VolumeInfo info = image::readVolume(bytes.subspan(volume - flash_base));
  ASSERT_GT(info.files.size(), index);
  ASSERT_EQ(info.files[0].type, EFI_FV_FILETYPE_PEI_CORE);
  flash[volume - flash_base + info.files[index].offset + offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck)] ^= 0xFF;
}

// A damaged file right after the PEI_CORE file: nothing is dispatched, and
// PEI ends without memory.
void damageFileAfterCore(Bytes &flash, uint64_t flash_base, uint64_t volume) {
  damageFile(flash, flash_base, volume, 1);
}

TEST(QemuBoot, DamagedBootVolumeTakesTheBoardsErrorPath) {
  REQUIRE_QEMU();
  Bytes q35 = q35Image().flash;
  damageFileAfterCore(q35, Q35_FLASH_BASE, Q35_BOOT_VOLUME_BASE);
  scenarios::QemuBoot on_qemu = bootOnQemu(q35);

  std::optional<std::string> modules = scenarios::sampleModuleDir();
  ASSERT_TRUE(modules.has_value());
  scenarios::DemoImage demo = scenarios::buildDemoImage(*modules);
  damageFileAfterCore(demo.flash, image::kFlashTop - demo.flash.size(), demo.boot_volume);
  // QEMU's CMOS holds QEMU's own bytes, which the firmware does not trust
  // and reloads from its defaults; the board's chip starts untrusted too,
  // with a check byte of neither kind.
  board::Board &board = board::Board::instance();
  board.restoreFactoryClock();
  board.cmos().write(kCmosIndexPort, 1, kCmosCheckRegister);
  board.cmos().write(kCmosDataPort, 1, 0x13);
  board.loadFlash(demo.flash);
  board::BootOptions options;
  options.boot_volume = static_cast<uint32_t>(demo.boot_volume);
  board::BootReport on_board = board.boot(options);

  EXPECT_EQ(on_qemu.end, scenarios::QemuEnd::kHalted) << scenarios::describe(on_qemu);
  EXPECT_EQ(on_board.end, board::BootEnd::kDeadLoop);
  // 0x10 at the entry, then 0x55 for the missing memory; the serial port
  // shows that error and the missing DXE IPL. (The CMOS reload's report
  // waits for a PEIM to be dispatched, on both machines.)
  EXPECT_EQ(on_qemu.post_codes, (std::vector<uint8_t>{0x10, 0x55}));
  EXPECT_EQ(on_qemu.post_codes, on_board.post_codes);
  EXPECT_EQ(on_qemu.serial_text, on_board.serial_text);
  EXPECT_NE(on_qemu.serial_text.find("Subclass:F; Operation: 8002"), std::string::npos) << on_qemu.serial_text;
  EXPECT_NE(on_qemu.serial_text.find("Subclass:2; Operation: 8000"), std::string::npos) << on_qemu.serial_text;
}

// A machine with none of the devices the views read (no COM1, no debug
// channel, no POST-code capture), as the benchmark and a user's own command
// line run it: the firmware neither waits for a listener nor sends the
// channel's records to a port where nobody answers, and still ends in the
// DXE stub. QEMU's trace of device writes shows what reached each port.
TEST(QemuBoot, BootsOnABareMachineWithoutSendingTheDebugChannel) {
  REQUIRE_QEMU();
  const std::string flash = test::uniqueTempPath("bare-q35.bin");
  const std::string trace = test::uniqueTempPath("bare-q35.trace");
  image::writeFile(flash, q35Image().flash);
  test::ProgramRun run = test::runProgram("timeout", std::to_string(kTimeoutSeconds) +
                                                         " qemu-system-x86_64 -M q35 -m 256 -nodefaults -display none"
                                                         " -device isa-debug-exit,iobase=0x501,iosize=1"
                                                         " -device ioh3420,id=root_port,bus=pcie.0,addr=1c.0,chassis=1"
                                                         " -drive if=pflash,format=raw,readonly=on,file=" +
                                                         flash + " -trace memory_region_ops_write -D " + trace);
  const Bytes traced = image::readFile(trace);
  const std::string writes(traced.begin(), traced.end());
  std::filesystem::remove(flash);
  std::filesystem::remove(trace);
  EXPECT_EQ(run.status, (Q35_EXIT_DXE_STUB_SUCCESS << 1) | 1);
  auto writesTo = [&](unsigned port) {
    char needle[32];
    std::snprintf(needle, sizeof needle, " addr 0x%x ", port);
    size_t count = 0;
    for (size_t at = writes.find(needle); at != std::string::npos; at = writes.find(needle, at + 1)) count++;
    return count;
  };
  EXPECT_EQ(writesTo(DEBUG_CHANNEL_PORT), 0u);
  EXPECT_EQ(writesTo(Q35_DEBUG_EXIT_PORT), 1u);
  EXPECT_GT(writesTo(0x80), 0u) << "no POST code in the trace: it recorded no port writes at all";
}

// SEC walks the boot volume as the core does and stops rather than jump
// anywhere when the PEI_CORE file is not to be found.
TEST(QemuBoot, SecWithoutACoreStopsWithItsPostCode) {
  REQUIRE_QEMU();
  Bytes q35 = q35Image().flash;
  damageFile(q35, Q35_FLASH_BASE, Q35_BOOT_VOLUME_BASE, 0);
  scenarios::QemuBoot boot = bootOnQemu(q35);
  EXPECT_EQ(boot.end, scenarios::QemuEnd::kHalted) << scenarios::describe(boot);
  EXPECT_EQ(boot.post_codes, (std::vector<uint8_t>{Q35_SEC_POST_NO_CORE}));
  EXPECT_NE(boot.serial_text.find("SEC: no PEI core in the boot volume at 0xFFF00000"), std::string::npos)
      << boot.serial_text;
}

}  // namespace
