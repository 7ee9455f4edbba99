// The defaults-table generator: the repository's description builds into
// the table the firmware links, and a description that breaks an order, a
// reference or a promised count is refused with a message naming the fault,
// by the library and by the build step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "builtin_defaults.h"
#include "image/defaults/defaults_description.h"
#include "image/guid.h"

namespace {

using image::Bytes;

// A file that cannot be opened yields an empty string and no error, so a missing output shows up
// as a failed search in the caller.
std::string readText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DefaultsDescription, TheRepositoryDescriptionIsTheLinkedTable) {
  image::DefaultsDescription description =
      image::parseDefaultsDescription(readText(PEI_DEFAULTS_DESCRIPTION), "builtin_defaults.toml");
  Bytes table = image::buildDefaultsTable(description);
  // Fatal, because the memcmp below reads this many bytes from the linked table as well. A
  // description change that alters the table's size needs a new number here.
  ASSERT_EQ(table.size(), 8576u);
  EXPECT_EQ(std::memcmp(table.data(), BUILTIN_DEFAULTS_TABLE, table.size()), 0);

  // The "Setup" image holds every question's default at its place, and the
  // question map lists the questions by ascending id.
  image::DefaultsTableParts parts = image::resolveDefaults(description);
  // Variables and images are indexed separately, since a variable need not have an image: the
  // variable at index 1 owns the image at index 0.
  const image::DefaultsVariable &setup = description.variables[1];
  const uint8_t *image = parts.values.data() + parts.images[0].ValueOffset;
  for (const image::DefaultsQuestion &question : setup.questions) {
    // Cleared first because memcpy fills only the question's width. With width 2, the bytes 34 12
    // become 0x1234 on a little-endian host, and the upper six bytes must be zero for the
    // comparison.
    uint64_t value = 0;
    std::memcpy(&value, image + question.offset, question.width);
    EXPECT_EQ(value, question.value) << "question " << question.id;
  }
  // The map holds indexes into the questions, not ids. Comparing neighbours with a strict
  // less-than also rules out an id listed twice.
  for (size_t i = 1; i < parts.question_map.size(); i++) {
    EXPECT_LT(parts.questions[parts.question_map[i - 1]].QuestionId, parts.questions[parts.question_map[i]].QuestionId);
  }
}

// A small description that builds; each case below breaks one thing in it.
const char *kSmall = R"(guids = ["417ACEE0-6FA9-4A82-99D7-F9B1DD271E48", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
         "00000090-0000-0000-0000-000000000000"]
names = ["Alpha", "Beta"]

[expect]
keys = 3
key_values = 33

[[variable]]
name = "Alpha"
guid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"
size = 4
questions = [{ id = 0x10, offset = 0, width = 2, value = 0x1234 }]

[[variable]]
name = "Beta"
guid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"
size = 2

[[namespace]]
guid = "00000090-0000-0000-0000-000000000000"
keys = [{ key = 0x1, value = 0x0F }]

[[namespace]]
guid = "417ACEE0-6FA9-4A82-99D7-F9B1DD271E48"
keys = [
  { key = 0x79, value = 0x0F },
  { key = 0x8692, text = "asset", size = 32 },
]
)";

// Every occurrence of `from` replaced.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  // A case whose text no longer occurs in the description would otherwise test an unbroken one, so
  // this throws a type that buildError does not catch.
  if (text.find(from) == std::string::npos) throw std::runtime_error("no \"" + from + "\" in the description");
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // cannot loop for ever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Returns the message of an ImageError, or an empty string when the text builds. Other exceptions
// pass through and fail the test.
std::string buildError(const std::string &text) {
  try {
    image::buildDefaultsTable(image::parseDefaultsDescription(text, "small.toml"));
  } catch (const image::ImageError &error) {
    return error.what();
  }
  return "";
}

TEST(DefaultsDescription, ASmallDescriptionSharesEqualValuesAndKeepsItsRows) {
  image::DefaultsTableParts parts = image::resolveDefaults(image::parseDefaultsDescription(kSmall, "small.toml"));
  ASSERT_EQ(parts.keys.size(), 3u);
  EXPECT_EQ(parts.keys[0].ValueOffset, parts.keys[1].ValueOffset) << "both keys hold 0x0F";
  EXPECT_EQ(parts.keys[2].ValueSize, 32);
  // One shared byte 0x0F plus the 32 bytes declared for "asset" make 33, the same number the
  // description promises as key_values.
  EXPECT_EQ(parts.values.size(), 33u) << "no image asked for";
  // The explicit length keeps the embedded terminators: 6 characters for "Alpha" and 5 for "Beta",
  // 11 in all.
  EXPECT_EQ(parts.names, std::u16string(u"Alpha\0Beta\0", 11));
  // The first namespace has one key, at index 0, so the second one's keys begin at index 1.
  EXPECT_EQ(parts.namespaces[1].FirstKey, 1);
}

TEST(DefaultsDescription, RefusesABrokenDescriptionNamingTheFault) {
  struct Case {
    const char *title;
    std::string from, to;
    std::string message;
  };
  // Some messages contain a line and column of the small description, so adding or removing a line
  // there shifts them. The namespace case changes the GUID in the list and in its table at once,
  // leaving the order as the only fault: 0x90 is -112 as a signed byte and sorts before 0xE0, -32,
  // but 0x10 is +16 and does not.
  const Case cases[] = {
      {"keys out of order", "key = 0x79,", "key = 0x9000,", "key 0x8692 of namespace 417ACEE0"},
      {"a key twice", "key = 0x8692,", "key = 0x79,", "keys must ascend"},
      // 0x10 before 0xE0 (417ACEE0 stored) is the unsigned order, not the signed one.
      {"namespaces in unsigned byte order", "00000090-", "00000010-", "GUIDs sort as 16 signed bytes"},
      {"variables out of order", "name = \"Beta\"", "name = \"Alpha\"", "by name, then GUID"},
      {"a GUID not in the list", "guid = \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\"\nsize = 2",
       "guid = \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DAA\"\nsize = 2", "not in the GUID list"},
      {"a name not in the pool", "names = [\"Alpha\", \"Beta\"]", "names = [\"Alpha\", \"Bet\"]",
       "\"Beta\" is not in the names pool"},
      {"a promised count", "keys = 3", "keys = 4", "promises 4 keys but has 3"},
      {"a question past its variable", "offset = 0, width = 2", "offset = 3, width = 2", "reaches past"},
      {"a value wider than its size", "value = 0x0F }]", "value = 0x100 }]",
       "small.toml:22:30: expected an integer from 0 to 255"},
      {"a text longer than its size", "size = 32", "size = 3", "longer than its 3 bytes"},
      {"a misspelt field", "questions = [{ id", "questons = [{ id", "small.toml:13:1: unknown field \"questons\""},
      {"a TOML syntax error", "size = 2\n", "size = = 2\n", "small.toml:18:"},
  };
  // The unchanged text has to build first; only then does an error below come from the
  // replacement.
  ASSERT_EQ(buildError(kSmall), "");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    std::string message = buildError(replaced(kSmall, c.from, c.to));
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(DefaultsDescription, TheBuildStepFailsOnABrokenDescriptionAndWritesNothing) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("defaults_table_gen_test." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path good = dir / "good.toml", bad = dir / "bad.toml", out = dir / "table.cpp";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool starts.
  std::ofstream(good) << kSmall;
  std::ofstream(bad) << replaced(kSmall, "keys = 3", "keys = 5");
  const std::string tool = PEI_DEFAULTS_TABLE_GEN;
  const std::string quiet = " 2>" + (dir / "stderr").string();

  EXPECT_EQ(std::system((tool + " " + good.string() + " " + out.string() + quiet).c_str()), 0);
  // The array size in the generated source must equal the size the library computes for the same
  // text.
  EXPECT_NE(readText(out).find(
                "BUILTIN_DEFAULTS_TABLE[" +
                std::to_string(image::buildDefaultsTable(image::parseDefaultsDescription(kSmall, "")).size()) + "]"),
            std::string::npos);

  // Uses the same output path as the good run, so a table is already there and the failing run has
  // to remove it.
  EXPECT_NE(std::system((tool + " " + bad.string() + " " + out.string() + quiet).c_str()), 0);
  EXPECT_NE(readText((dir / "stderr").string()).find(bad.string() + ": the description promises 5 keys"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out)) << "no stale table is left for the build to link";
  std::filesystem::remove_all(dir);
}

}  // namespace
