// The demo image as peisim shows it: its boot in every form (JSON, the
// summary, the debug log and the HTML report), the fv, nvram, datastore
// and cmos views and a scenario of boots over it as text and JSON, compared
// with the golden files in tests/peisim/golden/. A change to any view shows up here as a diff; when
// the change is meant, the golden files are written anew on purpose (see
// tests/peisim/golden/README.md).
//
// What depends on how this program was built is masked first: addresses in
// peisim's own image (the core's PPI descriptors and interfaces live there),
// the build directory in the debug files' paths, and how deep the
// firmware's stacks went, which the host compiler decides.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "tests/support/peisim_command.h"

namespace {

using json = nlohmann::ordered_json;

// Ranges of addresses, merged where they overlap.
class Ranges {
 public:
  void add(uint64_t start, uint64_t end) {
    if (end > start) ranges_.emplace_back(start, end);
  }
  void merge() {
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto &range : ranges_) {
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    ranges_ = std::move(merged);
  }
  bool holds(uint64_t address) const {
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(address, UINT64_MAX));
    return after != ranges_.begin() && address < std::prev(after)->second;
  }
  bool empty() const { return ranges_.empty(); }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

template <typename T>
bool readAt(const image::Bytes &file, uint64_t offset, T &value) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return true;
}

// The routines and objects of the peisim program, from its symbol table:
// the program is linked without PIE, so they lie where the symbols say.
// Only addresses inside one count, since numbers such as status values can
// fall between them in a large (sanitized) program.
Ranges hostSymbolsOf(const std::string &program) {
  image::Bytes file = image::readFile(program);
  Ranges symbols;
  Elf64_Ehdr header;
  if (!readAt(file, 0, header)) return symbols;
  for (size_t i = 0; i < header.e_shnum; i++) {
    Elf64_Shdr section;
    if (!readAt(file, header.e_shoff + i * header.e_shentsize, section)) break;
    if (section.sh_type != SHT_SYMTAB || section.sh_entsize == 0) continue;
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += section.sh_entsize) {
      Elf64_Sym symbol;
      if (!readAt(file, section.sh_offset + at, symbol)) break;
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= SHN_LORESERVE || symbol.st_value == 0) continue;
      symbols.add(symbol.st_value, symbol.st_value + std::max<uint64_t>(symbol.st_size, 1));
    }
  }
  symbols.merge();
  return symbols;
}

// What the build decides rather than the firmware: the program's own
// addresses, and how deep the firmware's stacks went (the host compiler
// lays out their frames), with every address inside that deepest part.
struct BuildFacts {
  Ranges host;
  Ranges stack_used;
  std::vector<uint64_t> stack_depths;  // the bytes of each stack used
};

constexpr const char *kHostAddress = "0xHOSTADDR";  // as wide as the 8 digits it replaces
constexpr const char *kStackAddress = "0xSTACKADR";
constexpr const char *kStackDepth = "STACK";

// Text as every view prints addresses: 8 hex digits after 0x. Shorter hex
// numbers are sizes and offsets, which stay.
std::string maskText(const std::string &text, const BuildFacts &build) {
  static const std::regex address("0x[0-9A-F]{8}");
  std::string out;
  size_t copied = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), address); it != std::sregex_iterator(); ++it) {
    out.append(text, copied, it->position() - copied);
    uint64_t value = std::stoull(it->str(), nullptr, 16);
    out += build.host.holds(value) ? kHostAddress : build.stack_used.holds(value) ? kStackAddress : it->str();
    copied = it->position() + it->length();
  }
  out.append(text, copied);
  // "0x2178 (8568)" as a size, right-aligned in a table or in a sentence,
  // and 8568 as a number in the report's data attributes.
  for (uint64_t depth : build.stack_depths) {
    std::ostringstream size;
    size << "0x" << std::uppercase << std::hex << depth << std::dec << " (" << depth << ")";
    out = std::regex_replace(out, std::regex(" *" + std::regex_replace(size.str(), std::regex("[()]"), "\\$&")),
                             std::string(" ") + kStackDepth);
    out = std::regex_replace(out, std::regex("=\"" + std::to_string(depth) + "\""),
                             std::string("=\"") + kStackDepth + "\"");
  }
  // The report's data attributes hold addresses in decimal; only the
  // stacks' appear there.
  static const std::regex attribute("=\"([0-9]{1,19})\"");
  std::string decimal;
  copied = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), attribute); it != std::sregex_iterator(); ++it) {
    decimal.append(out, copied, it->position() - copied);
    bool stack = build.stack_used.holds(std::stoull((*it)[1].str()));
    decimal += stack ? std::string("=\"") + kStackAddress + "\"" : it->str();
    copied = it->position() + it->length();
  }
  decimal.append(out, copied);
  out = std::move(decimal);
  const std::string build_dir = PEI_BINARY_DIR;
  for (size_t at = out.find(build_dir); at != std::string::npos; at = out.find(build_dir, at)) {
    out.replace(at, build_dir.size(), "BUILD");
  }
  return out;
}

// The same in JSON, where numbers are numbers. Offsets and sizes only look
// like host addresses.
void maskJson(json &value, const std::string &key, const BuildFacts &build) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) maskJson(*it, it.key(), build);
  } else if (value.is_array()) {
    for (json &item : value) maskJson(item, key, build);
  } else if (value.is_number_unsigned() && key != "offset" && key != "size" && key != "length") {
    uint64_t number = value.get<uint64_t>();
    if (build.host.holds(number)) value = kHostAddress;
    if (build.stack_used.holds(number)) value = kStackAddress;
  } else if (value.is_string()) {
    value = maskText(value.get<std::string>(), build);
  }
}

// The members that hold a stack's depth.
void maskJsonStacks(json &boot) {
  boot["temporary_ram"]["stack_bytes_used"] = kStackDepth;
  for (json &ram : boot["memory_map"]) {
    for (json &region : ram["regions"]) {
      if (region["kind"] == "stack-used") region["size"] = kStackDepth;
    }
  }
}

struct GoldenCase {
  const char *file;  // in tests/peisim/golden/
  // Of peisim; REPORT stands for the report's path, SCENARIOS for the
  // folder of the scenario files the tests play.
  const char *arguments;
  enum class Form { kJson, kText, kReport } form;
};

const GoldenCase kCases[] = {
    {"demo_boot.json", "boot --json", GoldenCase::Form::kJson},
    {"demo_boot.txt", "boot", GoldenCase::Form::kText},
    {"demo_boot_log.txt", "boot --log", GoldenCase::Form::kText},
    {"demo_boot.html", "boot --quiet --report REPORT", GoldenCase::Form::kReport},
    {"demo_fv.json", "fv --json", GoldenCase::Form::kJson},
    {"demo_fv.txt", "fv", GoldenCase::Form::kText},
    {"demo_nvram.json", "nvram --json", GoldenCase::Form::kJson},
    {"demo_nvram.txt", "nvram", GoldenCase::Form::kText},
    {"demo_datastore.json", "datastore --json", GoldenCase::Form::kJson},
    {"demo_datastore.txt", "datastore", GoldenCase::Form::kText},
    {"demo_cmos.json", "cmos --json", GoldenCase::Form::kJson},
    {"demo_cmos.txt", "cmos", GoldenCase::Form::kText},
    {"demo_scenario.json", "scenario SCENARIOS/dead_battery.toml --json", GoldenCase::Form::kJson},
    {"demo_scenario.txt", "scenario SCENARIOS/dead_battery.toml", GoldenCase::Form::kText},
};

std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line that differs, with a few around it: enough to see what
// changed without printing two whole files.
std::string firstDifference(const std::string &expected, const std::string &actual) {
  auto lines = [](const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  std::vector<std::string> want = lines(expected), got = lines(actual);
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) at++;
  std::ostringstream out;
  out << "first difference at line " << at + 1 << " (golden " << want.size() << " lines, now " << got.size() << "):\n";
  for (size_t i = at >= 2 ? at - 2 : 0; i < at + 3; i++) {
    if (i < want.size()) out << "  golden " << i + 1 << ": " << want[i] << "\n";
    if (i < got.size()) out << "  now    " << i + 1 << ": " << got[i] << "\n";
  }
  return out.str();
}

test::ProgramRun peisimRun(const std::string &arguments) {
  test::ProgramRun run = test::runProgram(PEISIM_PATH, arguments);
  EXPECT_EQ(run.status, 0) << "peisim " << arguments << ":\n" << run.output;
  return run;
}

// The stacks' deepest parts as the boot's own memory map gives them.
BuildFacts buildFacts() {
  BuildFacts build{.host = hostSymbolsOf(PEISIM_PATH)};
  json boot = json::parse(peisimRun("boot --json").output);
  for (const json &ram : boot["memory_map"]) {
    for (const json &region : ram["regions"]) {
      if (region["kind"] != "stack-used") continue;
      uint64_t start = region["start"], size = region["size"];
      build.stack_used.add(start, start + size);
      build.stack_depths.push_back(size);
    }
  }
  build.stack_used.merge();
  return build;
}

std::string output(const GoldenCase &c, const BuildFacts &build) {
  std::string arguments = c.arguments;
  std::string report = test::uniqueTempPath("golden-report.html");
  if (size_t at = arguments.find("REPORT"); at != std::string::npos) arguments.replace(at, 6, report);
  if (size_t at = arguments.find("SCENARIOS"); at != std::string::npos) arguments.replace(at, 9, PEI_SCENARIO_DIR);
  test::ProgramRun run = peisimRun(arguments);
  switch (c.form) {
    case GoldenCase::Form::kJson: {
      json out = json::parse(run.output);
      if (out["command"] == "boot") maskJsonStacks(out);
      maskJson(out, "", build);
      return out.dump(2) + "\n";
    }
    case GoldenCase::Form::kText: return maskText(run.output, build);
    case GoldenCase::Form::kReport: {
      std::string page = readText(report);
      std::filesystem::remove(report);
      return maskText(page, build);
    }
  }
  return "";
}

TEST(GoldenOutput, EveryViewOfTheDemoImageIsAsTheGoldenFilesShowIt) {
  const BuildFacts build = buildFacts();
  ASSERT_FALSE(build.host.empty()) << "no symbols in " << PEISIM_PATH;
  ASSERT_EQ(build.stack_depths.size(), 2u) << "both stacks in the memory map";
  const bool update = std::getenv("PEI_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase &c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(PEI_GOLDEN_DIR) + "/" + c.file;
    std::string now = output(c, build);
    if (update) {
      image::writeFile(path, image::Bytes(now.begin(), now.end()));
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: see tests/peisim/golden/README.md";
    std::string golden = readText(path);
    EXPECT_TRUE(golden == now) << firstDifference(golden, now);
  }
}

}  // namespace
