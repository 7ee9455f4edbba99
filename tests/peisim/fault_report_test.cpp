// Firmware that misbehaves ends its boot with a report, run as the peisim
// program itself: what happened, where (image, section, offset, symbol),
// which PEIM was running, and an exit status of 3, never a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "image/flash.h"
#include "image/pe_reader.h"
#include "image/pe_symbols.h"
#include "image/reader.h"
#include "image/section.h"
#include "peims/fault_modes.h"
#include "peims/sample_guids.h"
#include "scenarios/demo_image.h"
#include "tests/support/peisim_command.h"

namespace {

using nlohmann::json;

// A boot that ends without a fault exits with 0, which the tests further down check, so a script
// can tell the two apart by status alone.
constexpr int kFirmwareFault = 3;

const std::string &moduleDir() {
  static const std::string dir = scenarios::sampleModuleDir().value_or("");
  return dir;
}

// Writes the demo image, changed by the edit, to a file of its own.
std::string writeDemo(const std::string &name, const scenarios::BootVolumeEdit &edit) {
  std::string path = test::uniqueTempPath(name);
  image::writeFile(path, scenarios::buildDemoImage(moduleDir(), edit).flash);
  return path;
}

// Where in the boot volume's list a file goes: first among the PEIMs, so it
// runs in place before memory, or last, so it is loaded into memory.
enum class Placement { kBeforeMemory, kAfterMemory };

// The list must already hold the two leading files, or begin() + 2 lies beyond its end. Inserting
// there keeps both in their places and moves the other files back by one.
void insertFile(image::Volume &boot, image::FfsFile file, Placement placement) {
  // Files 0 and 1 are the PEI_CORE file and the a priori file.
  auto at = placement == Placement::kBeforeMemory ? boot.files.begin() + 2 : boot.files.end();
  boot.files.insert(at, std::move(file));
}

// The mode, and for a recursion the number of page frames.
scenarios::BootVolumeEdit withFaultModule(uint8_t mode, Placement placement, scenarios::Form form,
                                          uint16_t frames = 0) {
  return [=](image::Volume &boot, std::vector<scenarios::ModuleFile> &modules) {
    scenarios::DemoModule fault{SAMPLE_FAULT_FILE_GUID, "fault", "FaultPeim", EFI_FV_FILETYPE_PEIM, form, nullptr};
    image::Bytes mode_section = image::freeformSubtypeSection(
        EFI_GUID SAMPLE_FAULT_MODE_GUID,
        image::Bytes{mode, static_cast<uint8_t>(frames), static_cast<uint8_t>(frames >> 8)});
    insertFile(boot, scenarios::moduleFile(fault, moduleDir(), modules, {mode_section}), placement);
  };
}

// One finished run: the process result as it came, and its output parsed as JSON.
struct Boot {
  test::ProgramRun run;
  json out;
};

// The flash file is deleted once the program has ended, so a path serves for one boot; anything a
// test wants from the file must be read before.
Boot bootFile(const std::string &path, const std::string &options = "") {
  Boot boot;
  boot.run = test::runProgram(PEISIM_PATH, "boot " + path + " --json " + options);
  std::filesystem::remove(path);
  // With exceptions switched off, output that is not JSON gives a discarded value. Its is_object()
  // is false, so a test can fail with the raw output in its message instead of ending in a parse
  // error.
  boot.out = json::parse(boot.run.output, nullptr, false);
  return boot;
}

// The RVA of a symbol of the fault module, from its debug file.
uint32_t faultSymbol(const std::string &name) {
  for (const image::PeSymbol &symbol : image::readPeSymbols(image::readFile(moduleDir() + "/fault.debug.efi"))) {
    if (symbol.name == name) return symbol.rva;
  }
  // ADD_FAILURE does not leave the function: a missing name fails the test, which then goes on
  // with 0 as the RVA.
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

// Gives the started files in log order as name/kind, for example "FaultPeim/dispatch", with "?"
// for a file that has no name. Two boots can be compared by these lists without regard to
// addresses.
std::vector<std::string> startNames(const json &boot) {
  std::vector<std::string> names;
  for (const json &step : boot["dispatch"]["log"]) {
    if (step["event"] == "start")
      names.push_back(step["file"].value("name", "?") + "/" + step["kind"].get<std::string>());
  }
  return names;
}

struct FaultCase {
  const char *name;
  uint8_t mode;
  Placement placement;
  scenarios::Form form;
  const char *kind;
  const char *section;  // of the instruction
  const char *symbol;   // at the instruction, the start of its name
  // Passed on to the boot command. The two modes that loop forever set a limit here, which ends
  // the run and is itself the fault reported.
  const char *options = "";
};

// Each case on RAM that comes up zeroed, and on RAM that holds garbage.
class FaultReport : public testing::TestWithParam<std::tuple<FaultCase, bool>> {};

TEST_P(FaultReport, NamesWhatHappenedWhereAndWhoRan) {
  const auto &[c, garbage] = GetParam();
  ASSERT_FALSE(moduleDir().empty());
  Boot boot = bootFile(writeDemo("fault.bin", withFaultModule(c.mode, c.placement, c.form)),
                       std::string(c.options) + (garbage ? " --garbage-ram=3" : ""));
  ASSERT_EQ(boot.run.signal, 0) << "the process died of a signal";
  EXPECT_EQ(boot.run.status, kFirmwareFault);
  ASSERT_TRUE(boot.out.is_object()) << boot.run.output;
  const json &fault = boot.out["fault"];
  ASSERT_TRUE(fault.is_object()) << boot.out["end"];
  EXPECT_EQ(fault["kind"], c.kind) << fault["description"];
  ASSERT_TRUE(fault["running"].is_object());
  EXPECT_EQ(fault["running"]["name"], "FaultPeim");

  if (c.section != nullptr) {
    ASSERT_TRUE(fault["instruction"].contains("image")) << fault["instruction"];
    const json &at = fault["instruction"]["image"];
    ASSERT_TRUE(at.contains("symbol")) << at;
    EXPECT_EQ(at["name"], "FaultPeim");
    EXPECT_EQ(at["section"], c.section);
    EXPECT_EQ(at["symbol"].get<std::string>().rfind(c.symbol, 0), 0u) << at["symbol"];
    uint64_t offset = at["offset"];
    EXPECT_EQ(offset - at["symbol_offset"].get<uint64_t>(), faultSymbol(at["symbol"])) << "offset and symbol agree";
    const json &image = boot.out["dispatch"]["images"].back();
    EXPECT_EQ(fault["instruction"]["region"], c.placement == Placement::kBeforeMemory ? "flash" : "permanent RAM");
    EXPECT_EQ(at["base"], image["address"]) << "the fault module was the last image loaded";
  }
  // The registers where the processor stopped, and the frames from there
  // out through the PEIM into the core, each with its source line.
  if (c.section != nullptr) {
    EXPECT_EQ(fault["registers"]["rip"], fault["instruction"]["address"]);
    const json &frames = fault["backtrace"];
    ASSERT_GE(frames.size(), 2u) << fault;
    EXPECT_EQ(frames[0]["address"], fault["instruction"]["address"]);
    if (frames[0].contains("image") && frames[0]["image"]["code"].get<bool>()) {
      EXPECT_EQ(frames[0]["file"], "peims/fault.c") << frames[0];
      EXPECT_GT(frames[0]["line"], 0);
    }
    bool dispatcher = false;
    for (const json &frame : frames) {
      dispatcher |= frame.value("function", "").rfind("PeiDispatcher", 0) == 0 &&
                    frame.value("file", "").ends_with("core/dispatcher.cpp");
    }
    EXPECT_TRUE(dispatcher) << "the walk reaches the dispatcher: " << frames;
  }
  // Everything the boot had shown up to then is still there.
  EXPECT_EQ(boot.out["post_codes"][0], 0x10);
  EXPECT_EQ(startNames(boot.out).back(), "FaultPeim/dispatch");
  EXPECT_EQ(boot.out["dispatch"]["log"].back()["returned"], nullptr);
}

using scenarios::Form;
constexpr Placement kInPlace = Placement::kBeforeMemory;
constexpr Placement kInMemory = Placement::kAfterMemory;

// clang-format off
const FaultCase kFaults[] = {
    {"JumpIntoData",           SAMPLE_FAULT_JUMP_INTO_DATA,      kInPlace,  Form::kPe32, "jump into data",            ".rdata", "gErasedBytes"},
    {"JumpIntoDataTeInMemory", SAMPLE_FAULT_JUMP_INTO_DATA,      kInMemory, Form::kTe,   "jump into data",            ".rdata", "gErasedBytes"},
    {"UnmappedRead",           SAMPLE_FAULT_UNMAPPED_READ,       kInPlace,  Form::kTe,   "access to unmapped memory", ".text",  "ReadUnmapped"},
    {"TemporaryRamAfterSwitch", SAMPLE_FAULT_TEMPORARY_RAM_READ, kInMemory, Form::kTe,   "access to temporary RAM after the switch", ".text", "ReadTemporaryRam"},
    {"IllegalInstruction",     SAMPLE_FAULT_ILLEGAL_INSTRUCTION, kInMemory, Form::kPe32, "illegal instruction",       ".text",  "IllegalInstruction"},
    {"DivideByZero",           SAMPLE_FAULT_DIVIDE_BY_ZERO,      kInPlace,  Form::kPe32, "divide by zero",            ".text",  "DivideByZero"},
    {"WriteToItsCodeInFlash",  SAMPLE_FAULT_WRITE_OWN_CODE,      kInPlace,  Form::kTe,   "write to read-only memory", ".text",  "WriteOwnCode"},
    {"NeverReturns",           SAMPLE_FAULT_NEVER_RETURNS,       kInMemory, Form::kPe32, "time limit",                ".text",  "NeverReturn", "--time-limit 0.3"},
    {"PollsAPortForever",      SAMPLE_FAULT_POLLS_FOREVER,       kInPlace,  Form::kTe,   "port access limit",         nullptr,  nullptr, "--port-access-limit 50000"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Modes, FaultReport, testing::Combine(testing::ValuesIn(kFaults), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<FaultCase, bool>> &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OnGarbage" : "OnZeros");
                         });

// A PEIM that runs its stack past the bottom, or wrecks the core's records,
// ends its boot with a report however the rest of memory looks: zeros, or
// the garbage RAM holds on a real board at power-on. The tool reads what
// the wreck left without following a pointer out of memory.
struct WreckCase {
  const char *name;
  uint8_t mode;
  Placement placement;
  uint16_t frames;
  const char *kind;    // nullptr: whatever fault the core meets
  const char *stack;   // of a stack overflow
  const char *damage;  // a JSON member that names what was overwritten
};

class Wreck : public testing::TestWithParam<std::tuple<WreckCase, bool>> {};

TEST_P(Wreck, EndsInAReportAndExitStatus3) {
  const auto &[c, garbage] = GetParam();
  ASSERT_FALSE(moduleDir().empty());
#if defined(PEI_SANITIZE)
  // The sanitizer halts on the misaligned descriptor the core reads first,
  // before the processor can fault on it.
  if (c.mode == SAMPLE_FAULT_WRECK_PPI_DATABASE) GTEST_SKIP() << "undefined behaviour halts a sanitized core first";
#endif
  Boot boot = bootFile(writeDemo("wreck.bin", withFaultModule(c.mode, c.placement, Form::kTe, c.frames)),
                       garbage ? "--garbage-ram=7" : "");
  ASSERT_EQ(boot.run.signal, 0) << "the process died of a signal";
  EXPECT_EQ(boot.run.status, kFirmwareFault);
  ASSERT_TRUE(boot.out.is_object()) << boot.run.output;
  const json &fault = boot.out["fault"];
  ASSERT_TRUE(fault.is_object()) << boot.out["end"];
  if (c.kind != nullptr) EXPECT_EQ(fault["kind"], c.kind) << fault["description"];
  if (c.stack != nullptr) {
    EXPECT_EQ(fault["stack_overflow"]["stack"], c.stack);
    uint64_t bytes = fault["stack_overflow"]["bytes"];
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, 0x2000u) << "caught in the guard at the first frame past the bottom";
    EXPECT_EQ(fault["headline"], "stack overflow in FaultPeim by " + std::to_string(bytes) + " bytes");
    EXPECT_EQ(fault["running"]["name"], "FaultPeim");
    // The recursion is one frame of the backtrace, repeated.
    bool folded = false;
    for (const json &frame : fault["backtrace"]) {
      folded |= frame["repeats"].get<unsigned>() > 1 && frame["image"]["symbol"] == "RecurseInPages";
    }
    EXPECT_TRUE(folded) << fault["backtrace"];
    // The stack figure is read from the stack alone, and ends at its bottom.
    EXPECT_LE(boot.out["temporary_ram"]["stack_bytes_used"], 0x40000);
    if (c.placement == kInPlace) EXPECT_GT(boot.out["temporary_ram"]["stack_bytes_used"], 0x40000 - 0x2000);
  }
  if (c.damage != nullptr) {
    ASSERT_TRUE(boot.out.contains(c.damage)) << boot.out.dump().substr(0, 2000);
    EXPECT_NE(boot.out[c.damage].get<std::string>().find("overwritten"), std::string::npos) << boot.out[c.damage];
  }
}

// clang-format off
const WreckCase kWrecks[] = {
    {"StackOverflow70",        SAMPLE_FAULT_STACK_FRAMES,       kInPlace,  70,  "stack overflow", "temporary-RAM stack", nullptr},
    {"StackOverflow100",       SAMPLE_FAULT_STACK_FRAMES,       kInPlace,  100, "stack overflow", "temporary-RAM stack", nullptr},
    {"StackOverflow200",       SAMPLE_FAULT_STACK_FRAMES,       kInPlace,  200, "stack overflow", "temporary-RAM stack", nullptr},
    {"StackOverflowInMemory",  SAMPLE_FAULT_STACK_FRAMES,       kInMemory, 300, "stack overflow", "permanent-RAM stack", nullptr},
    {"WreckedPpiDatabase",     SAMPLE_FAULT_WRECK_PPI_DATABASE, kInPlace,  0,   nullptr,          nullptr,               "ppis_error"},
    {"WreckedHobList",         SAMPLE_FAULT_WRECK_HOB_LIST,     kInPlace,  0,   nullptr,          nullptr,               "hobs_error"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Modes, Wreck, testing::Combine(testing::ValuesIn(kWrecks), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<WreckCase, bool>> &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OnGarbage" : "OnZeros");
                         });

TEST(FaultReportDetails, ADeepStackThatStaysAboveTheBottomIsMeasured) {
  ASSERT_FALSE(moduleDir().empty());
  Boot boot = bootFile(writeDemo("deep.bin", withFaultModule(SAMPLE_FAULT_STACK_FRAMES, kInPlace, Form::kTe, 40)),
                       "--garbage-ram");
  EXPECT_EQ(boot.run.status, 0) << boot.out["fault"];
  uint64_t used = boot.out["temporary_ram"]["stack_bytes_used"];
  EXPECT_GT(used, 40u * 4096);
  EXPECT_LT(used, 0x40000u);
}

// Checks the fields the table of cases does not cover: the data address of a read and of a write,
// and for a jump the exact target.
TEST(FaultReportDetails, AccessesNameTheAddressAndAJumpItsTarget) {
  ASSERT_FALSE(moduleDir().empty());
  Boot read = bootFile(writeDemo("read.bin", withFaultModule(SAMPLE_FAULT_UNMAPPED_READ, kInPlace, Form::kTe)));
  EXPECT_EQ(read.out["fault"]["access"], "read");
  EXPECT_EQ(read.out["fault"]["data"]["address"], SAMPLE_FAULT_UNMAPPED_ADDRESS);
  EXPECT_EQ(read.out["fault"]["data"]["region"], "unmapped");
  EXPECT_EQ(read.out["fault"]["signal"], "SIGSEGV");

  Boot write = bootFile(writeDemo("write.bin", withFaultModule(SAMPLE_FAULT_WRITE_OWN_CODE, kInPlace, Form::kTe)));
  EXPECT_EQ(write.out["fault"]["access"], "write");
  EXPECT_EQ(write.out["fault"]["data"]["image"]["symbol"], "EntryPoint") << "it wrote its own entry point";
  EXPECT_EQ(write.out["fault"]["data"]["image"]["symbol_offset"], 0);

  Boot jump = bootFile(writeDemo("jump.bin", withFaultModule(SAMPLE_FAULT_JUMP_INTO_DATA, kInPlace, Form::kPe32)));
  const json &at = jump.out["fault"]["instruction"];
  EXPECT_EQ(at["code"], false);
  EXPECT_EQ(at["image"]["offset"], faultSymbol("gErasedBytes")) << "the first byte of the data it jumped into";
  // The address the processor stopped at is the load base plus the symbol's RVA, so the jump is
  // reported at its target and not at the instruction that jumped.
  EXPECT_EQ(at["address"], at["image"]["base"].get<uint64_t>() + faultSymbol("gErasedBytes"));
}

TEST(FaultReportDetails, TextReportSaysTheSameAndTheStatusTellsScripts) {
  ASSERT_FALSE(moduleDir().empty());
  std::string path = writeDemo("text.bin", withFaultModule(SAMPLE_FAULT_DIVIDE_BY_ZERO, kInPlace, Form::kPe32));
  test::ProgramRun text = test::runProgram(PEISIM_PATH, "boot " + path);
  test::ProgramRun quiet = test::runProgram(PEISIM_PATH, "boot --quiet " + path);
  std::filesystem::remove(path);
  EXPECT_EQ(text.status, kFirmwareFault);
  for (const char *part : {"Fault: divide by zero", "Signal: SIGFPE", "FaultPeim + 0x", "(.text, DivideByZero",
                           "Running: FaultPeim (6B4C2D50-8F3E-4071-AB22-3D4E5F607150), started in pass 1",
                           "POST codes: 0x10", "Dispatch (", "Registers:", "rip 00000000FFF0",
                           "Backtrace:", "#0  0xFFF0", "DivideByZero + 0x", "at peims/fault.c:", "PeiDispatcher at "}) {
    EXPECT_NE(text.output.find(part), std::string::npos) << part << "\n" << text.output;
  }
  EXPECT_EQ(quiet.status, kFirmwareFault);
  EXPECT_NE(quiet.output.find("Fault: divide by zero"), std::string::npos) << quiet.output;
  EXPECT_EQ(quiet.output.find("Dispatch ("), std::string::npos) << "--quiet leaves the rest out";
}

// The PEI_CORE stub returns when it was never linked to a core: the core's
// second entry must not return.
TEST(FaultReportDetails, ASecondCoreEntryThatReturnsIsReported) {
  ASSERT_FALSE(moduleDir().empty());
  image::Bytes flash = scenarios::buildDemoImage(moduleDir()).flash;
  const uint64_t marker = SAMPLE_CORE_LINK_MARKER;
  auto at = std::search(flash.begin(), flash.end(), reinterpret_cast<const uint8_t *>(&marker),
                        reinterpret_cast<const uint8_t *>(&marker) + sizeof(marker));
  ASSERT_NE(at, flash.end());
  std::fill(at, at + 2 * sizeof(marker), 0);
  std::string path = test::uniqueTempPath("unlinked.bin");
  image::writeFile(path, flash);
  Boot boot = bootFile(path);
  ASSERT_EQ(boot.run.signal, 0);
  EXPECT_EQ(boot.run.status, kFirmwareFault);
  EXPECT_EQ(boot.out["fault"]["kind"], "core entry returned");
  EXPECT_EQ(boot.out["fault"]["returned_status"], EFI_NOT_FOUND);
  EXPECT_EQ(boot.out["fault"]["running"], nullptr) << "the core itself, between PEIMs";
  EXPECT_EQ(startNames(boot.out).back(), "MemoryInitPeim/dispatch") << "the switch followed the memory PEIM";
}

// A linker's own layout puts sections at other offsets in the file than in
// memory: the core does not run such an image in place. It waits, like a
// PEIM whose depex is not met, for a pass after memory is installed and is
// then loaded into memory.
image::FfsFile packedModule() {
  image::Bytes pe = image::readFile(moduleDir() + "/fault_packed.efi");
  image::PeImage parsed = image::parsePeImage(pe);
  // One section whose file offset differs from its RVA is enough. Sections with no raw data are
  // passed over, since their file offset says nothing about the layout.
  EXPECT_TRUE(std::any_of(parsed.sections.begin(), parsed.sections.end(), [](const image::PeSection &s) {
    return s.raw_size != 0 && s.raw_offset != s.virtual_address;
  })) << "the packed module must be laid out otherwise than in memory";
  // The file has the GUID and name of the fault module, so reports call it "FaultPeim" as well. It
  // carries no mode section, and the boot test expects it to return EFI_SUCCESS.
  return {.name = SAMPLE_FAULT_FILE_GUID,
          .type = EFI_FV_FILETYPE_PEIM,
          .body = image::sectionStream({image::pe32Section(pe), image::userInterfaceSection(u"FaultPeim")})};
}

TEST(ImageThatCannotRunInPlace, WaitsForMemoryAndRunsFromACopy) {
  ASSERT_FALSE(moduleDir().empty());
  Boot boot = bootFile(writeDemo("packed.bin", [](image::Volume &volume, std::vector<scenarios::ModuleFile> &) {
    insertFile(volume, packedModule(), kInPlace);
  }));
  ASSERT_EQ(boot.run.status, 0) << boot.run.output;
  const json *start = nullptr;
  for (const json &step : boot.out["dispatch"]["log"]) {
    if (step["event"] == "start" && step["file"].value("name", "") == "FaultPeim") start = &step;
  }
  ASSERT_NE(start, nullptr) << "it ran";
  EXPECT_FALSE((*start)["in_place"].get<bool>());
  EXPECT_GE((*start)["image"], 0x50000000u) << "from a copy in permanent memory";
  EXPECT_EQ((*start)["pass"], 2) << "in the pass after memory was installed";
  EXPECT_EQ((*start)["returned"], EFI_SUCCESS);
  // The log says why it waited, before the switch.
  std::vector<std::string> kinds;
  for (const json &line : boot.out["log"]) {
    std::string text = line["text"];
    if (text.find("FaultPeim") != std::string::npos && line["kind"] == "skip") {
      EXPECT_NE(text.find("cannot run in place"), std::string::npos) << text;
      kinds.push_back("skip");
    }
    if (line["kind"] == "switch") kinds.push_back("switch");
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"skip", "switch"}));
  for (const json &peim : boot.out["dispatch"]["never_started"]) EXPECT_NE(peim["file"].value("name", ""), "FaultPeim");
}

TEST(ImageThatCannotRunInPlace, WithoutMemoryItIsListedAmongThePeimsThatNeverRan) {
  ASSERT_FALSE(moduleDir().empty());
  const EFI_GUID memory_peim = SAMPLE_MEMORY_FILE_GUID;
  Boot boot =
      bootFile(writeDemo("packed-no-memory.bin", [&](image::Volume &volume, std::vector<scenarios::ModuleFile> &) {
        std::erase_if(volume.files, [&](const image::FfsFile &file) {
          return std::memcmp(&file.name, &memory_peim, sizeof(EFI_GUID)) == 0;
        });
        insertFile(volume, packedModule(), kInPlace);
      }));
  ASSERT_EQ(boot.run.status, 0) << boot.run.output;
  EXPECT_FALSE(boot.out["memory_installed"].get<bool>());
  bool listed = false;
  for (const json &peim : boot.out["dispatch"]["never_started"]) {
    if (peim["file"].value("name", "") != "FaultPeim") continue;
    listed = true;
    EXPECT_EQ(peim["reason"], "cannot run in place");
  }
  EXPECT_TRUE(listed);
}

// A PE32 image may lie at any 4-byte boundary of its section; the PEI_CORE
// image at 4 mod 8 is linked to the core and boots like the demo.
TEST(CoreStubPlacement, APeiCoreImageAtFourModEightBootsLikeTheDemo) {
  ASSERT_FALSE(moduleDir().empty());
  std::string path = writeDemo("core-4-mod-8.bin", [](image::Volume &volume, std::vector<scenarios::ModuleFile> &) {
    volume.files[0].image_alignment = 0;  // the PEI_CORE file: its PE32 section's data follows the headers
  });
  image::Bytes flash = image::readFile(path);
  uint64_t base = image::kFlashTop - flash.size();
  bool found = false;
  for (const image::VolumeInfo &volume : image::findVolumes(flash)) {
    for (const image::FileInfo &file : volume.files) {
      if (file.type != EFI_FV_FILETYPE_PEI_CORE) continue;
      const image::SectionInfo *pe = image::findSection(file.sections, EFI_SECTION_PE32);
      ASSERT_NE(pe, nullptr);
      uint64_t data = base + volume.offset + file.offset + sizeof(EFI_FFS_FILE_HEADER) + pe->offset + 4;
      EXPECT_EQ(data % 8, 4u);
      found = true;
    }
  }
  ASSERT_TRUE(found);
  Boot placed = bootFile(path);
  ASSERT_EQ(placed.run.signal, 0);
  ASSERT_EQ(placed.run.status, 0) << placed.run.output.substr(0, 2000);
  Boot demo = bootFile(writeDemo("demo.bin", {}));
  EXPECT_EQ(startNames(placed.out), startNames(demo.out));
  EXPECT_EQ(placed.out["dispatch"]["passes"], demo.out["dispatch"]["passes"]);
  EXPECT_EQ(placed.out["end"], demo.out["end"]);
}

}  // namespace
