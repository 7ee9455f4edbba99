// Every command's JSON has the one shape the README documents: the envelope
// first, addresses and sizes as numbers (never hex text), and every GUID as
// an object {"guid": ..., "name": ...} with the firmware's name beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/guid.h"
#include "scenarios/manifest_image.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/model/guid_names.h"
#include "tools/peisim/render/json_envelope.h"

namespace {

using json = nlohmann::ordered_json;

// Members that always hold a number, wherever they appear.
const std::vector<std::string> kNumberMembers = {"address", "base",        "start",      "size",      "length",
                                                 "offset",  "entry_point", "descriptor", "interface", "post_codes"};

// The timeline's labels are the text the report page draws.
const std::vector<std::string> kDisplayText = {"label"};

// Compares whole keys, so "base" does not match a longer key that contains it.
bool contains(const std::vector<std::string> &list, const std::string &key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Walks the document and lists every place that breaks the shape.
class ShapeCheck {
 public:
  // Grows over the whole walk and is never cleared, so each document needs a ShapeCheck of its
  // own.
  std::vector<std::string> problems;

  // Goes depth first and carries the path for messages, the key the value stands under, and the
  // nearest enclosing object. The path grows from the empty string, as in ".volumes[0].address".
  void walk(const json &value, const std::string &path, const std::string &key, const json *parent) {
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) walk(*it, path + "." + it.key(), it.key(), &value);
    } else if (value.is_array()) {
      // Items keep the key and parent of their array, so each item of "post_codes" is checked as
      // if it stood under that key itself.
      for (size_t i = 0; i < value.size(); i++) walk(value[i], path + "[" + std::to_string(i) + "]", key, parent);
    } else if (value.is_string()) {
      checkString(value.get<std::string>(), path, key, parent);
    }
    // An array is let through because its items have already been checked under the same key. Null
    // is allowed for a value that does not exist, such as the address of a nested volume. Hex text
    // under one of these keys is reported twice, here and in checkString.
    if (contains(kNumberMembers, key) && !value.is_array() && !value.is_number() && !value.is_null()) {
      problems.push_back(path + " is not a number: " + value.dump());
    }
  }

 private:
  void checkString(const std::string &text, const std::string &path, const std::string &key, const json *parent) {
    static const std::regex hex_number("0x[0-9A-Fa-f]+");
    static const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    // regex_match needs the whole string to fit, so "0x10" is a problem while a sentence that
    // contains "0x10" is not.
    if (std::regex_match(text, hex_number) && !contains(kDisplayText, key)) {
      problems.push_back(path + " holds a number as hex text: " + text);
    }
    if (!std::regex_match(text, guid)) return;
    // Returns after this problem, so a misplaced GUID is not reported a second time for its
    // missing name.
    if (key != "guid" || parent == nullptr || !parent->is_object()) {
      problems.push_back(path + " holds a GUID outside a {\"guid\", \"name\"} object: " + text);
      return;
    }
    // A name is required only where guidName knows the GUID; an unknown one may stand alone.
    if (peisim::guidName(image::parseGuid(text)) && !parent->contains("name")) {
      problems.push_back(path + " has no name beside it: " + text);
    }
  }
};

// The command is used twice: to run it and as the value the envelope must show. The title only
// labels failures, which tells apart cases of the same command.
struct Case {
  const char *title;
  test::AddCommand add;
  std::string command;
  std::vector<std::string> arguments;
  std::string input;  // what the envelope names
};

class JsonShape : public testing::Test {
 protected:
  // Runs once for the suite, so the paths are static. Only the plain file is written here; the
  // packed and unpacked ones appear when the compress and decompress commands write them.
  static void SetUpTestSuite() {
    plain_ = test::uniqueTempPath("plain.txt");
    packed_ = test::uniqueTempPath("packed.bin");
    unpacked_ = test::uniqueTempPath("unpacked.txt");
    std::string text(5000, 'a');
    // Changes every seventh letter, so the text repeats without being a single run: index 7
    // becomes 'h', and index 28 becomes 'c' because 28 % 26 = 2.
    for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    image::writeFile(plain_, image::Bytes(text.begin(), text.end()));
  }
  static void TearDownTestSuite() {
    // Removing a file that does not exist is no error for std::filesystem::remove, so this also
    // works when a filter left out the compression test.
    for (const std::string &path : {plain_, packed_, unpacked_}) std::filesystem::remove(path);
  }

  static void check(const Case &c) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--json");
    checkShape(test::runPeisimCommand(c.add, c.command, arguments), c.command, c.input);
  }

  // Returns void because ASSERT_TRUE needs it. A failed assertion ends only this function, and the
  // calling test goes on with its next case.
  static void checkShape(const std::string &text, const std::string &command, const std::string &input) {
    json out = json::parse(text);
    ASSERT_TRUE(out.is_object());
    std::vector<std::string> first;
    // ordered_json keeps members in the order of the text, which is what makes this check
    // possible; the plain nlohmann::json would sort them by key. The loop also stops early at a
    // document with fewer than four members.
    for (auto it = out.begin(); it != out.end() && first.size() < 4; ++it) first.push_back(it.key());
    EXPECT_EQ(first, (std::vector<std::string>{"format", "version", "command", "input"})) << "the envelope comes first";
    EXPECT_EQ(out["format"], "peisim");
    EXPECT_EQ(out["version"], peisim::kJsonVersion);
    EXPECT_EQ(out["command"], command);
    EXPECT_EQ(out["input"], input);
    ShapeCheck shape;
    shape.walk(out, "", "", nullptr);
    constexpr size_t kShown = 20;
    // Reports at most 20 problems one by one. With 21 or more, the check below adds one failure
    // that gives the full count.
    for (size_t i = 0; i < shape.problems.size() && i < kShown; i++) ADD_FAILURE() << shape.problems[i];
    EXPECT_LE(shape.problems.size(), kShown) << "and more like them";
  }

  static std::string plain_, packed_, unpacked_;
};

std::string JsonShape::plain_, JsonShape::packed_, JsonShape::unpacked_;

TEST_F(JsonShape, EveryInspectionCommandOfTheDemoImage) {
  // Several commands appear twice because an option can change the form of their output, and each
  // form has to keep the shape.
  const Case cases[] = {
      {"boot", peisim::addBootCommand, "boot", {}, "demo"},
      {"boot without a hand-off", peisim::addBootCommand, "boot", {"--boot-mode", "s3"}, "demo"},
      {"boots in a row", peisim::addBootCommand, "boot", {"--boots", "2"}, "demo"},
      {"cmos", peisim::addCmosCommand, "cmos", {}, "demo"},
      {"datastore", peisim::addDatastoreCommand, "datastore", {}, "demo"},
      {"datastore, one item", peisim::addDatastoreCommand, "datastore", {"--key", "0x700"}, "demo"},
      {"fv", peisim::addFvCommand, "fv", {}, "demo"},
      {"nvram", peisim::addNvramCommand, "nvram", {}, "demo"},
      {"nvram, one variable", peisim::addNvramCommand, "nvram", {"--get", "Setup"}, "demo"},
  };
  for (const Case &c : cases) check(c);
}

// The commands that play boots from a file and that write an image.
TEST_F(JsonShape, ScenarioAndBuild) {
  // The envelope names the image the boots ran on, not the scenario file.
  check({"scenario", peisim::addScenarioCommand, "scenario", {PEI_SCENARIO_DIR "/dead_battery.toml"}, "demo"});
  const std::string image = test::uniqueTempPath("built.bin");
  const std::string manifest = scenarios::demoManifestPath();
  // Here the input is the manifest; the image is what the command writes.
  check({"build", peisim::addBuildCommand, "build", {manifest, "-o", image}, manifest});
  std::filesystem::remove(image);
}

// A boot stopped at a bound ends in a fault report and exit status 3.
TEST_F(JsonShape, ABootThatEndsInAFault) {
  // Run through runProgram because the exit status is checked too. The status is asserted first,
  // so a run that ended some other way shows its output instead of a JSON parse error.
  test::ProgramRun run = test::runProgram(PEISIM_PATH, "boot --json --port-access-limit 200");
  ASSERT_EQ(run.status, peisim::kExitFirmwareFault) << run.output;
  checkShape(run.output, "boot", "demo");
  EXPECT_EQ(json::parse(run.output)["fault"]["kind"], "port access limit");
}

TEST_F(JsonShape, CompressAndDecompress) {
  // Decompress reads the file compress has just written, so the order of the two matters. The
  // second algorithm overwrites the files of the first.
  for (const char *algorithm : {"standard", "lzma"}) {
    check({"compress", peisim::addCompressCommand, "compress", {"--algorithm", algorithm, plain_, packed_}, plain_});
    check({"decompress",
           peisim::addDecompressCommand,
           "decompress",
           {"--algorithm", algorithm, packed_, unpacked_},
           packed_});
  }
}

TEST_F(JsonShape, QemuBoot) {
  // The shell looks for QEMU only when the ia32 build exists. Without either one the test is
  // skipped, not failed.
  if (!scenarios::ia32BuildDir() || std::system("command -v qemu-system-x86_64 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs QEMU and the ia32 build";
  }
  check({"qemu", peisim::addQemuCommand, "qemu", {"--timeout", "60"}, "demo"});
  check({"qemu", peisim::addQemuCommand, "qemu", {"--timeout", "60", "--boots", "2"}, "demo"});
}

}  // namespace
