// `peisim qemu` shows a boot on QEMU in the views of a board boot: the
// dispatch log, the PPIs, the decoded HOB list, the hand-off, the temporary
// RAM, the log and the report page. What the JSON says came over the
// firmware's debug channel is held against what the DXE stub printed on
// COM1 from the same list (two paths out of the machine) and against what
// the boot is known to do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/elf_reader.h"
#include "qemu/q35_platform.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

constexpr unsigned kTimeoutSeconds = 60;

#define REQUIRE_QEMU()                               \
  if (!test::programInstalled("qemu-system-x86_64")) \
  GTEST_SKIP() << "qemu-system-x86_64 is not installed (scripts/setup.sh installs it)"

uint64_t number(const std::string &text) { return std::stoull(text, nullptr, 16); }

// The first match's groups of `pattern` in `text`; empty when none.
std::smatch find(const std::string &text, const std::string &pattern) {
  std::smatch found;
  std::regex_search(text, found, std::regex(pattern));
  return found;
}

struct Range {
  uint64_t first, last;
  bool operator==(const Range &) const = default;
};

// One boot of the q35 image, as JSON with its report page, shared by the tests.
class QemuViews : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::programInstalled("qemu-system-x86_64")) return;
    report_ = test::uniqueTempPath("q35_report.html");
    json_ = nlohmann::json::parse(test::runPeisimCommand(
        peisim::addQemuCommand, "qemu", {"--json", "--timeout", std::to_string(kTimeoutSeconds), "--report", report_}));
    serial_ = json_["serial_text"];
  }
  static void TearDownTestSuite() { std::filesystem::remove(report_); }

  static inline std::string report_;
  static inline nlohmann::json json_;
  static inline std::string serial_;
};

TEST_F(QemuViews, TheDispatchLogNamesEveryStartAndTheSwitchWithGdbLines) {
  REQUIRE_QEMU();
  // The module before the memory PEIM that waits for memory starts in the
  // pass after the one memory came in.
  std::vector<std::string> started;
  bool loaded_copy = false;
  for (const auto &step : json_["dispatch"]["log"]) {
    if (step["event"] == "start") {
      started.push_back(step["file"]["name"].get<std::string>() + " " + step["kind"].get<std::string>() + " " +
                        std::to_string(step["pass"].get<int>()));
    }
    if (step["event"] == "switch to memory") loaded_copy = step["loaded_copy"];
  }
  EXPECT_EQ(started, (std::vector<std::string>{"ProviderPeim dispatch 1", "ShadowPeim dispatch 1",
                                               "Q35MemoryInitPeim dispatch 1", "ShadowPeim shadow 1",
                                               "RelocationPeim dispatch 1", "Q35PostMemoryPeim dispatch 1",
                                               "WaitsForMemoryPeim dispatch 2"}));
  EXPECT_TRUE(loaded_copy);
  EXPECT_TRUE(json_["dispatch"]["never_started"].empty());

  // The core's copy in memory: its program's sections all lie at their link
  // addresses plus where the copy was loaded, and the post-memory module
  // printed where one of its routines is.
  const std::smatch install_ppi = find(serial_, "InstallPpi at 0x([0-9a-f]{8})");
  ASSERT_FALSE(install_ppi.empty()) << serial_;
  size_t copies = 0;
  for (const auto &image : json_["dispatch"]["images"]) {
    if (image["file"]["name"] != "PeiCore") continue;
    copies++;
    const image::Bytes elf = image::readFile(image["symbol_file"]);
    const uint64_t rva = image::ElfFile(elf).findSymbol("PeiInstallPpi")->value;
    EXPECT_EQ(image["address"].get<uint64_t>() + rva, number(install_ppi[1]));
    char offset[32];
    std::snprintf(offset, sizeof(offset), " -o 0x%08llX", static_cast<unsigned long long>(image["address"]));
    EXPECT_NE(image["gdb"].get<std::string>().find(offset), std::string::npos) << image["gdb"];
  }
  EXPECT_EQ(copies, 1u);
}

TEST_F(QemuViews, PpisAndNotificationsAreTheCoresDatabase) {
  REQUIRE_QEMU();
  std::multiset<std::string> ppis;
  for (const auto &ppi : json_["ppis"]) ppis.insert(ppi.value("name", ppi["guid"].get<std::string>()));
  for (const char *name : {"Q35_RAM_SIZE_PPI", "SAMPLE_PPI", "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI",
                           "EFI_DXE_IPL_PPI", "EFI_PEI_END_OF_PEI_PHASE_PPI", "SAMPLE_RELOCATION_PPI"}) {
    EXPECT_EQ(ppis.count(name), 1u) << name;
  }
  // Reinstalled for every image, it keeps one place in the database.
  EXPECT_EQ(ppis.count("LOADED_IMAGE_PPI"), 1u);
  EXPECT_FALSE(json_["notifications"].empty());
  EXPECT_TRUE(json_["memory_installed"].get<bool>());
}

TEST_F(QemuViews, TheDecodedHobListIsTheOneTheDxeStubWalked) {
  REQUIRE_QEMU();
  const nlohmann::json &hobs = json_["hobs"];
  EXPECT_FALSE(json_.contains("hobs_error")) << json_["hobs_error"];
  ASSERT_FALSE(hobs.empty());
  EXPECT_EQ(hobs.front()["type_name"], "PHIT");
  EXPECT_EQ(hobs.back()["type_name"], "end of list");

  std::vector<Range> decoded, printed;
  for (const auto &hob : hobs) {
    if (hob["type_name"] == "resource descriptor") {
      decoded.push_back({hob["start"], hob["start"].get<uint64_t>() + hob["size"].get<uint64_t>() - 1});
    }
  }
  const std::regex memory("Memory: system memory 0x([0-9A-F]+)-0x([0-9A-F]+)");
  for (auto it = std::sregex_iterator(serial_.begin(), serial_.end(), memory); it != std::sregex_iterator(); ++it) {
    printed.push_back({number((*it)[1]), number((*it)[2])});
  }
  EXPECT_EQ(decoded, printed);
  const std::smatch count = find(serial_, "HOBs: (\\d+) ");
  ASSERT_FALSE(count.empty());
  EXPECT_EQ(hobs.size(), std::stoul(count[1]));
  const std::smatch list = find(serial_, "HOB list at 0x([0-9A-F]{8})");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(hobs.front()["address"], number(list[1]));
  EXPECT_EQ(json_["phit"]["end_of_hob_list"], hobs.back()["address"]);
}

TEST_F(QemuViews, TheHandOffAndTheTemporaryRamAsPeiLeftThem) {
  REQUIRE_QEMU();
  const nlohmann::json &hand_off = json_["hand_off"];
  const nlohmann::json &processor = hand_off["processor"];
  EXPECT_EQ(processor["cr0"].get<uint64_t>() & 0x80000001u, 0x80000001u);  // PG PE
  EXPECT_EQ(processor["efer"].get<uint64_t>() & 0x500u, 0x500u);           // LME LMA
  EXPECT_EQ(processor["cs"], Q35_LONG_MODE_CODE_SELECTOR);
  EXPECT_EQ(processor["ss"], Q35_LONG_MODE_DATA_SELECTOR);
  EXPECT_EQ(processor["rcx"], json_["hobs"].front()["address"]);
  // The board's own walk of the page tables has no counterpart here.
  EXPECT_FALSE(hand_off.contains("page_tables"));
  EXPECT_FALSE(processor.contains("register_writes"));
  const std::smatch entry = find(serial_, "Module: DXE core [^,]*, entry 0x([0-9A-F]{8})");
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(processor["rbx"], number(entry[1]));
  EXPECT_EQ(hand_off["hob_list_decoded"]["hobs"].size(), json_["hobs"].size());

  const nlohmann::json &temporary = json_["temporary_ram"];
  EXPECT_EQ(temporary["stack_size"], Q35_STACK_SIZE);
  EXPECT_GT(temporary["stack_bytes_used"].get<uint64_t>(), 1024u);
  EXPECT_LT(temporary["stack_bytes_used"].get<uint64_t>(), Q35_STACK_SIZE / 2);
  EXPECT_GT(temporary["hob_list_bytes"].get<uint64_t>(), 1024u);
  EXPECT_LT(temporary["hob_list_bytes"].get<uint64_t>(), Q35_PEI_TEMP_RAM_SIZE);
}

TEST_F(QemuViews, TheLogAndTheReportPageOfTheBoot) {
  REQUIRE_QEMU();
  std::set<std::string> kinds;
  for (const auto &line : json_["log"]) kinds.insert(line["kind"]);
  for (const char *kind : {"entry", "ppi", "reinstall", "notify", "pass", "load", "symbols", "start", "return",
                           "memory", "switch", "status-code", "post-code", "serial", "dispatch-end", "end"}) {
    EXPECT_TRUE(kinds.count(kind)) << kind;
  }
  std::ifstream page(report_);
  std::ostringstream html;
  html << page.rdbuf();
  EXPECT_NE(html.str().find("Q35PostMemoryPeim"), std::string::npos);
  EXPECT_NE(html.str().find("on QEMU q35"), std::string::npos);
}

// A boot that halts before the DXE stub still has its dispatch log; what
// only the stub sends is said to be missing, not shown as zeros.
TEST(QemuViewsOfAnEarlyEnd, SayWhatIsNotKnown) {
  REQUIRE_QEMU();
  const nlohmann::json out = nlohmann::json::parse(test::runPeisimCommand(
      peisim::addQemuCommand, "qemu", {"--json", "--memory", "64", "--timeout", std::to_string(kTimeoutSeconds)}));
  EXPECT_EQ(out["end"], "halted in a dead loop");
  bool memory_peim_failed = false;
  for (const auto &step : out["dispatch"]["log"]) {
    memory_peim_failed |= step["event"] == "start" && step["file"]["name"] == "Q35MemoryInitPeim" &&
                          step["returned"] == 0x80000009u;  // EFI_OUT_OF_RESOURCES
  }
  EXPECT_TRUE(memory_peim_failed) << out["dispatch"].dump(2);
  EXPECT_NE(out["hobs_error"].get<std::string>().find("ended before the DXE stub"), std::string::npos);
  EXPECT_NE(out["temporary_ram"]["error"].get<std::string>().find("not known"), std::string::npos);
  EXPECT_FALSE(out.contains("hand_off"));
}

// A TCP port no one listens on now.
unsigned freePort() {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  EXPECT_EQ(getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length), 0);
  close(socket);
  return ntohs(address.sin_port);
}

// --gdb prints the lines a debugger needs, then waits at the reset vector:
// gdb, given those lines, stops at the memory PEIM's entry point (code in
// flash, so a hardware breakpoint) and names it from the module's symbols;
// once gdb lets go, the boot ends as usual.
TEST(QemuGdb, TheLinesPrintedBeforeTheBootPutEachImagesSymbolsWhereItRuns) {
  REQUIRE_QEMU();
  if (!test::programInstalled("gdb")) GTEST_SKIP() << "gdb is not installed (scripts/setup.sh installs it)";
  const unsigned port = freePort();
  FILE *peisim = popen((std::string(PEISIM_PATH) + " qemu --gdb " + std::to_string(port) + " 2>&1").c_str(), "r");
  ASSERT_NE(peisim, nullptr);
  std::vector<std::string> commands;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), peisim) != nullptr) {
    std::string line(buffer);
    if (line.rfind("  ", 0) == 0) commands.push_back(line.substr(2, line.size() - 3));
    if (line.rfind("Code that runs in place", 0) == 0) break;
  }
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "target remote :" + std::to_string(port));
  const auto memory_init = std::find_if(commands.begin(), commands.end(), [](const std::string &command) {
    return command.find("q35_memory_init.debug.efi") != std::string::npos;
  });
  ASSERT_NE(memory_init, commands.end());

  // The break goes where the line loads the module's code: its entry point.
  const std::string code = memory_init->substr(memory_init->rfind(' ') + 1);
  std::string gdb = "gdb -batch -nx";
  for (const std::string &command : commands) gdb += " -ex '" + command + "'";
  gdb += " -ex 'hbreak *" + code + "' -ex continue -ex 'info symbol \\$pc' -ex delete -ex detach 2>&1";
  const test::ProgramRun debugged = test::runProgram("sh", "-c \"" + gdb + "\"");
  // Should that session not have let the machine go, end it rather than wait.
  if (debugged.output.find("detached") == std::string::npos) {
    test::runProgram("gdb", "-batch -nx -ex 'target remote :" + std::to_string(port) + "' -ex kill");
  }
  std::string rest;
  while (std::fgets(buffer, sizeof(buffer), peisim) != nullptr) rest += buffer;
  const int status = pclose(peisim);

  EXPECT_NE(debugged.output.find("Breakpoint 1, EntryPoint"), std::string::npos) << debugged.output;
  EXPECT_NE(debugged.output.find("q35_memory_init.c"), std::string::npos) << debugged.output;
  EXPECT_NE(
      debugged.output.find("EntryPoint in section .text of " + memory_init->substr(16, memory_init->rfind(' ') - 16)),
      std::string::npos)
      << debugged.output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << rest;
  EXPECT_NE(rest.find("the DXE stub's success"), std::string::npos) << rest;
}

}  // namespace
