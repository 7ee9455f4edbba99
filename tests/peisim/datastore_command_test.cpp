// `peisim datastore`: the items of a flash image as GetData answers them
// after DataStoreInit, with the source that answered, and one item in full.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "board/board.h"
#include "image/dvar/dvar_log.h"
#include "image/flash.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

// Runs the datastore command on the demo image, or on flash and CMOS files made here, and checks
// both the values and which source supplied them. The check byte at CMOS register 0x6F steers the
// result: with 0xA5 the chip is trusted and DVAR records answer before defaults, while a fresh
// chip is reloaded and defaults answer first. Structure is read from the JSON output and wording
// from the text output. Tests that write files do so through the fixture, which removes them and
// resets the board's CMOS afterwards.
std::string runDatastore(const std::vector<std::string> &arguments) {
  return test::runPeisimCommand(peisim::addDatastoreCommand, "datastore", arguments);
}

// Returns an empty string when the command succeeds. The messages looked for are not empty, so an
// input that is wrongly accepted fails the search as well.
std::string errorOf(const std::vector<std::string> &arguments) {
  try {
    runDatastore(arguments);
  } catch (const std::exception &failure) {
    return failure.what();
  }
  return "";
}

// The listed items of the platform namespace by key: (source, value).
std::map<uint32_t, std::pair<std::string, std::string>> itemsByKey(const nlohmann::json &out) {
  std::map<uint32_t, std::pair<std::string, std::string>> items;
  for (const nlohmann::json &item : out["items"]) {
    // Only one namespace is kept because the map is keyed by the number alone, and the same key in
    // two namespaces would collide. Callers that expect an item to be absent use count(), since
    // operator[] would insert an empty pair.
    if (item["namespace"]["name"] == "PLATFORM_DATA_NAMESPACE") items[item["key"]] = {item["source"], item["value"]};
  }
  return items;
}

class DatastoreCommand : public testing::Test {
 protected:
  // The board is a single instance shared by the whole process, so chip contents left by one test
  // would otherwise reach the next.
  void TearDown() override {
    for (const std::string &path : paths_) std::filesystem::remove(path);
    board::Board::instance().cmos().restoreFactoryState();
  }
  std::string writeTemp(const std::string &name, const image::Bytes &bytes) {
    // The path is recorded before the file is written, so TearDown also cleans up after a write
    // that throws.
    paths_.push_back(test::uniqueTempPath(name));
    image::writeFile(paths_.back(), bytes);
    return paths_.back();
  }
  // A fresh chip whose check byte is `check`.
  std::string cmosFile(uint8_t check) {
    // A chip of its own, so making the file leaves the shared board's CMOS alone.
    board::RtcCmos chip;
    image::Bytes bytes(chip.contents().begin(), chip.contents().end());
    bytes[0x6F] = check;
    return writeTemp("cmos.bin", bytes);
  }
  std::vector<std::string> paths_;
};

TEST_F(DatastoreCommand, ListsTheDemoImagesItemsWithTheSourceThatAnswered) {
  std::string trusted = cmosFile(0xA5);
  nlohmann::json out = nlohmann::json::parse(runDatastore({"--cmos", trusted, "--json"}));
  EXPECT_EQ(out["flash"], "the demo image");
  EXPECT_EQ(out["store"]["cmos"]["verdict"], "trusted");
  EXPECT_EQ(out["store"]["dvar_store"]["copy"], 0xFFA40000u);
  auto items = itemsByKey(out);
  using Row = std::pair<std::string, std::string>;
  EXPECT_EQ(items[0x0079], (Row{"cmos", "00"}));
  EXPECT_EQ(items[0x9042], (Row{"dvar", "01"})) << "the indicator setting";
  EXPECT_EQ(items[0x1042], (Row{"dvar", "01"})) << "a packed flag F8 FF FF FF";
  EXPECT_EQ(items[0x1043], (Row{"dvar", "00"})) << "a packed flag F4 FF FF FF";
  EXPECT_EQ(items[0x0200], (Row{"dvar", "3C00"})) << "the DVAR store before its default";
  EXPECT_EQ(items[0x0101], (Row{"defaults", "08"}));
  EXPECT_EQ(items[0x0500], (Row{"dvar", "22"})) << "the current record after a deleted one";
  EXPECT_EQ(items.count(0x0002), 1u);
  // Read back after the command has run, to show that the check byte in the file is still the one
  // written.
  EXPECT_EQ(image::readFile(trusted)[0x6F], 0xA5) << "the CMOS file is only read";

  // A fresh chip is reloaded: defaults mode answers the default first.
  nlohmann::json fresh = nlohmann::json::parse(runDatastore({"--json"}));
  EXPECT_EQ(fresh["store"]["cmos"]["verdict"], "reloaded from the built-in defaults");
  // The same key gave 3C00 from the DVAR store on the trusted chip above; here the source order is
  // reversed and the default wins.
  EXPECT_EQ(itemsByKey(fresh)[0x0200], (Row{"defaults", "0000"}));
  EXPECT_EQ(itemsByKey(fresh)[0x0079], (Row{"cmos", "0F"}));
  bool defaults_mode_item = false;
  for (const nlohmann::json &item : fresh["items"]) {
    // This item is outside the platform namespace, so itemsByKey drops it and the list has to be
    // walked directly.
    if (item["key"] == 0xD001 && item["namespace"]["name"] == "DEFAULTS_MODE_NAMESPACE") {
      defaults_mode_item = item["source"] == "written" && item["value"] == "01";
    }
  }
  EXPECT_TRUE(defaults_mode_item);

  std::string text = runDatastore({"--cmos", trusted});
  EXPECT_NE(text.find("DVAR store: copy A at 0xFFA40000"), std::string::npos) << text;
  // The platform's items under its name, each with its source, size and value.
  size_t platform = text.find("\nPLATFORM_DATA_NAMESPACE (417ACEE0-6FA9-4A82-99D7-F9B1DD271E48): ");
  // Must stop the test when the heading is missing, because substr with npos would throw.
  ASSERT_NE(platform, std::string::npos) << text;
  std::string listed = text.substr(platform);
  // The leading newline pins the match to the start of a line, and the repeated space accepts
  // whatever padding the columns have.
  EXPECT_TRUE(std::regex_search(listed, std::regex("\n  0x9042  DVAR store +0x1 \\(1\\)  01\n"))) << listed;
  // The size is 0x12C, which is 300, but the list shows only the first 16 bytes, 00 to 0F, and
  // then dots.
  EXPECT_TRUE(std::regex_search(
      listed, std::regex("\n  0x0700  DVAR store +0x12C \\(300\\)  000102030405060708090A0B0C0D0E0F\\.\\.\\.\n")));
}

TEST_F(DatastoreCommand, OneKeyShowsTheWholeValue) {
  nlohmann::json blob = nlohmann::json::parse(runDatastore({"--key", "0x700", "--json"}));
  EXPECT_EQ(blob["source"], "dvar");
  EXPECT_EQ(blob["size"], 300);
  // Eight hex digits are the first four bytes of the value.
  EXPECT_EQ(blob["value"].get<std::string>().substr(0, 8), "00010203");
  std::string text = runDatastore({"--key", "0x8690"});
  EXPECT_NE(text.find("0x8690  PLATFORM_DATA_NAMESPACE (417ACEE0-6FA9-4A82-99D7-F9B1DD271E48)  0x20 (32) bytes from "
                      "the built-in defaults"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  0000: 54 6F 20 42"), std::string::npos) << "\"To B\"";
  // The key is given in decimal here: 53249 is 0xD001, the defaults mode item of the test above.
  // Without --namespace, as in the calls before, the key is looked up in the platform namespace.
  nlohmann::json mode = nlohmann::json::parse(
      runDatastore({"--key", "53249", "--namespace", "8B698ACF-04EB-43BF-B797-270C58278C27", "--json"}));
  EXPECT_EQ(mode["value"], "01");
  std::string one_namespace = runDatastore({"--namespace", "8B698ACF-04EB-43BF-B797-270C58278C27"});
  EXPECT_NE(one_namespace.find("\n1 item as GetData answers them:\n"), std::string::npos) << one_namespace;
}

TEST_F(DatastoreCommand, ReadsTheDvarStoreOfAFlashFile) {
  // Copy A erased, copy B active: the items come from copy B.
  image::DvarLog log;
  const EFI_GUID platform = image::parseGuid("417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");
  log.add({.guid = platform, .id = 0x0600, .data = {0xAB, 0xCD}});
  image::FlashImage flash;
  // Copy A is the second argument and copy B the third.
  image::placeDvarCopies(flash, image::erasedDvarCopy(), image::buildDvarCopy(log));
  std::string path = writeTemp("flash.bin", flash.bytes());
  nlohmann::json out = nlohmann::json::parse(runDatastore({path, "--cmos", cmosFile(0xA5), "--json"}));
  EXPECT_EQ(out["store"]["dvar_store"]["copy"], 0xFFA48000u);
  EXPECT_EQ(itemsByKey(out)[0x0600], (std::pair<std::string, std::string>{"dvar", "ABCD"}));
  // The demo image has this key, so its absence shows that the items come from the given file.
  EXPECT_EQ(itemsByKey(out).count(0x9042), 0u);
}

// The DVAR line says what the firmware's walk reads of the copy it opened:
// copy B is read whatever its header holds, an erased one to its end.
TEST_F(DatastoreCommand, TheDvarStoreLineSaysWhatTheWalkReads) {
  const EFI_GUID platform = image::parseGuid("417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");
  image::DvarLog one;
  one.add({.guid = platform, .id = 0x0600, .data = {0xAB, 0xCD}});
  // Both logs start as copies of the one-record log, so its used size is also the offset where the
  // torn record begins.
  image::DvarLog torn = one;
  torn.appendTorn({.guid = platform, .id = 0x0601, .data = {1, 2, 3, 4}}, 5);
  image::DvarLog two = one;
  two.add({.guid = platform, .id = 0x0601, .data = {0x11}});
  // One pair of DVAR copies and what the command must report for it. The expected line ends in a
  // newline, so extra text after it fails the match.
  struct Case {
    const char *name;
    image::Bytes copy_a, copy_b;
    std::string header;
    bool erased;
    size_t records;
    uint32_t records_end;
    std::string line;
    const char *item_0600;  // its value from the DVAR store, or nullptr when the store has none
  };
  const std::string b = "DVAR store: copy B at 0xFFA48000 ";
  const std::string a = "DVAR store: copy A at 0xFFA40000 ";
  // Copy A is opened in the cases where its header is active; erased or retiring, it gives way to
  // copy B. The header reads "none" both for an erased copy and for one without a signature, and
  // the erased flag tells them apart. In the torn case the header claims torn.usedSize(), yet the
  // walk ends at one.usedSize() with one record.
  const Case cases[] = {
      {"both copies erased", image::erasedDvarCopy(), image::erasedDvarCopy(), "none", true, 0, 9,
       b + "(erased), no records\n", nullptr},
      {"copy A retiring, copy B erased", image::buildDvarCopy(one, {.state = DVAR_STATE_RETIRING}),
       image::erasedDvarCopy(), "none", true, 0, 9, b + "(erased), no records\n", nullptr},
      {"copy B without a signature is read to its end", image::erasedDvarCopy(),
       image::buildDvarCopy(one, {.signature = false}), "none", false, 1, one.usedSize(),
       b + "(no store header), 1 record up to offset " + image::hexText(one.usedSize()) + "\n", "ABCD"},
      {"copy A active", image::buildDvarCopy(two), image::erasedDvarCopy(), "active", false, 2, two.usedSize(),
       a + "(active), 2 records up to offset " + image::hexText(two.usedSize()) + "\n", "ABCD"},
      {"a torn record inside the used size", image::buildDvarCopy(torn), image::erasedDvarCopy(), "active", false, 1,
       one.usedSize(),
       a + "(active), 1 record up to offset " + image::hexText(one.usedSize()) + "; the header's used size is " +
           image::hexText(torn.usedSize()) + ": the walk stops at a record it cannot read\n",
       "ABCD"},
  };
  // One CMOS file serves all the cases, with the trusted check byte so that DVAR records answer
  // before defaults.
  const std::string cmos = cmosFile(0xA5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image::FlashImage flash;
    image::placeDvarCopies(flash, c.copy_a, c.copy_b);
    std::string path = writeTemp("flash.bin", flash.bytes());
    nlohmann::json out = nlohmann::json::parse(runDatastore({path, "--cmos", cmos, "--json"}));
    const nlohmann::json &dvar = out["store"]["dvar_store"];
    EXPECT_EQ(dvar["header"], c.header);
    EXPECT_EQ(dvar["erased"], c.erased);
    EXPECT_EQ(dvar["records"], c.records);
    EXPECT_EQ(dvar["records_end"], c.records_end);
    auto items = itemsByKey(out);
    // A null pointer means the store must not supply the item, which is tested with count() so
    // that the lookup does not create it.
    if (c.item_0600 != nullptr) {
      EXPECT_EQ(items[0x0600], (std::pair<std::string, std::string>{"dvar", c.item_0600}));
    } else {
      EXPECT_EQ(items.count(0x0600), 0u);
    }
    std::string text = runDatastore({path, "--cmos", cmos});
    // On failure only the text before the CMOS line is printed, which is where the DVAR line
    // belongs.
    EXPECT_NE(text.find("  " + c.line), std::string::npos) << text.substr(0, text.find("\n  CMOS"));
  }
}

TEST_F(DatastoreCommand, RefusesWhatItCannotShow) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The cases cover a key with no item, a key that is no number, one just above the largest 32-bit
  // value 0xFFFFFFFF, a malformed GUID and a missing file. Each message must name the offending
  // input or say why it was refused.
  const Case cases[] = {
      {{"--key", "0x9999"}, "item 0x9999 of PLATFORM_DATA_NAMESPACE: EFI_NOT_FOUND"},
      {{"--key", "lots"}, "--key: 'lots' is not a 32-bit key"},
      {{"--key", "0x100000000"}, "is not a 32-bit key"},
      {{"--namespace", "not-a-guid"}, "not-a-guid"},
      {{"/nonexistent/flash.bin"}, "/nonexistent/flash.bin"},
  };
  for (const Case &c : cases) {
    std::string error = errorOf(c.arguments);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.arguments[0] << ": " << error;
  }
}

}  // namespace
