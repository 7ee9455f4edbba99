// `peisim fv`: volumes, files and sections of a flash image file.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "image/depex.h"
#include "image/flash.h"
#include "image/flash_layout.h"
#include "image/flash_layout_file.h"
#include "image/guid.h"
#include "image/section.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

using image::Bytes;

// TextNamesTheSameThings spells this GUID out inside a literal, so a new value has to be changed
// there too. The fixture uses it both as the boot volume's name and as its PEIM's name.
const EFI_GUID kPeim = image::parseGuid("0C0FFEE0-1111-2222-3333-444455556666");
// Names two files of the fixture: the one in the nested volume and the deleted one in the boot
// volume.
const EFI_GUID kInner = image::parseGuid("0C0FFEE0-1111-2222-3333-444455557777");

// Passes no failure string, so an error of the command reaches the caller as an exception. Tests
// that call this therefore also require the command to succeed, except where they catch the error.
std::string runFv(const std::vector<std::string> &arguments) {
  return test::runPeisimCommand(peisim::addFvCommand, "fv", arguments);
}

// The fixture holds a volume whose header checksum is wrong: the listing
// shows it whole, and the command fails naming the file and the volume.
std::string runBrokenFv(const std::vector<std::string> &arguments, const std::string &path) {
  std::string failure;
  std::string out = test::runPeisimCommand(peisim::addFvCommand, "fv", arguments, &failure);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
  // stand in a function that returns a string.
  EXPECT_EQ(failure, path + ": the volume at 0xFFFE0000: header checksum wrong");
  return out;
}

// Writes a fresh 256 KiB image for each test. The JSON tests index into volumes, files and
// sections by position, so the order in which SetUp lists them is part of what they check.
class FvCommand : public testing::Test {
 protected:
  void SetUp() override {
    // The image ends at 4 GiB, so 0x40000 bytes give a base of 0x100000000 - 0x40000 = 0xFFFC0000.
    image::FlashImage flash(0x40000);
    image::Volume inner{.files = {{.name = kInner, .body = image::rawSection({1, 2})}}};
    // The PEIM has its dependency expression as section 0 and an encapsulation as section 1, which
    // holds the name "Sample" and then the inner volume. The deleted file comes last, so that it
    // is also the last file before the free space.
    image::Volume boot{
        .name = kPeim,
        .files = {
            image::aprioriFile({kPeim}),
            {.name = kPeim,
             .type = EFI_FV_FILETYPE_PEIM,
             .body = image::sectionStream({image::peiDepexSection(image::assembleDepex("TRUE END")),
                                           image::uncompressedSection(image::sectionStream(
                                               {image::userInterfaceSection(u"Sample"),
                                                image::firmwareVolumeImageSection(image::buildVolume(inner))}))})},
            {.name = kInner, .state = image::kStateDeleted, .body = image::rawSection({})}}};
    flash.placeVolume(flash.base(), boot);
    Bytes broken = image::buildVolume({.erase_polarity = false});
    // The checksum follows the zero vector (16 bytes), file system GUID (16), length (8),
    // signature (4), attributes (4) and header length (2), which is offset 50 = 0x32. Flipping one
    // bit keeps the header's 16-bit words from adding up to zero and leaves every other field as
    // built.
    broken[0x32] ^= 1;  // header checksum
    // 0xFFFC0000 + 0x20000 = 0xFFFE0000, the address runBrokenFv expects in the error message.
    flash.place(flash.base() + 0x20000, broken);
    path_ = test::uniqueTempPath("fv.bin");
    image::writeFile(path_, flash.bytes());
  }
  void TearDown() override { std::remove(path_.c_str()); }

  std::string path_;
};

TEST_F(FvCommand, JsonListsVolumesFilesAndNestedSections) {
  nlohmann::json fv = nlohmann::json::parse(runBrokenFv({path_, "--json"}, path_));
  EXPECT_EQ(fv["format"], "peisim");
  EXPECT_EQ(fv["version"], 1);
  EXPECT_EQ(fv["command"], "fv");
  EXPECT_EQ(fv["input"], path_);
  EXPECT_EQ(fv["base"], 0xFFFC0000u);
  ASSERT_EQ(fv["volumes"].size(), 2u);
  const auto &boot = fv["volumes"][0];
  EXPECT_EQ(boot["address"], 0xFFFC0000u);
  EXPECT_EQ(boot["file_system"]["name"], "EFI_FIRMWARE_FILE_SYSTEM2");
  EXPECT_TRUE(boot["checksum_ok"]);
  EXPECT_EQ(boot["name"]["guid"], image::formatGuid(kPeim));
  // The references taken from the document are const, and nlohmann's const operator[] is undefined
  // for an element that does not exist. The count is therefore asserted before the files are
  // indexed.
  ASSERT_EQ(boot["files"].size(), 3u);
  EXPECT_EQ(boot["files"][0]["file"]["name"], "PEI_APRIORI_FILE");
  EXPECT_EQ(boot["files"][0]["type"], "FREEFORM");
  const auto &peim = boot["files"][1];
  EXPECT_EQ(peim["file"]["name"], "Sample") << "the user-interface name, from inside the encapsulation";
  EXPECT_EQ(peim["type"], "PEIM");
  EXPECT_EQ(peim["state"], "DATA_VALID");
  EXPECT_EQ(peim["sections"][0]["type"], "PEI_DEPEX");
  EXPECT_EQ(peim["sections"][0]["text"], "TRUE END");
  const auto &compression = peim["sections"][1];
  // uncompressedSection stores its content as it is, yet the section still has the compression
  // type and lists its children like any other encapsulation.
  EXPECT_EQ(compression["type"], "COMPRESSION");
  EXPECT_EQ(compression["sections"][0]["text"], "Sample");
  const auto &nested = compression["sections"][1]["volume"];
  // The nested volume lies inside a section, so it is given null instead of a flash address.
  EXPECT_EQ(nested["address"], nullptr);
  EXPECT_EQ(nested["files"][0]["file"]["guid"], image::formatGuid(kInner));
  EXPECT_EQ(nested["files"][0]["sections"][0]["type"], "RAW");
  EXPECT_EQ(boot["files"][2]["state"], "DELETED");
  EXPECT_FALSE(fv["volumes"][1]["checksum_ok"]);
  EXPECT_EQ(fv["volumes"][1]["address"], 0xFFFE0000u);
}

TEST_F(FvCommand, SpaceUsedAndFreeAddUpToTheVolume) {
  nlohmann::json fv = nlohmann::json::parse(runBrokenFv({path_, "--json"}, path_));
  for (const auto &volume : fv["volumes"]) {
    // Checked for both volumes, so the sums must hold even where the header checksum is wrong.
    EXPECT_EQ(volume["used"].get<uint64_t>() + volume["free"].get<uint64_t>(), volume["length"].get<uint64_t>());
    EXPECT_LE(volume["free_at_end"], volume["free"]);
  }
  // The boot volume's files end where its erased tail begins; the volume
  // without files is all free past its header.
  const auto &boot = fv["volumes"][0];
  const auto &last = boot["files"].back();
  // Files start on 8-byte boundaries, so the last file's end is rounded up: an end of 122 gives
  // 129 / 8 * 8 = 128, while 120 gives 127 / 8 * 8 and stays 120. The offset counts from the start
  // of the volume, which lets the result be taken from its length.
  uint64_t end = (last["offset"].get<uint64_t>() + last["size"].get<uint64_t>() + 7) / 8 * 8;
  EXPECT_EQ(boot["free_at_end"], boot["length"].get<uint64_t>() - end);
  const auto &empty = fv["volumes"][1];
  EXPECT_EQ(empty["used"], empty["header_length"]);
}

TEST_F(FvCommand, TextNamesTheSameThings) {
  std::string text = runBrokenFv({path_}, path_);
  // Each part is looked for on its own, so the order of the output is not checked here. The commas
  // in the last two tie them to a running line of text.
  for (const char *part : {"2 volumes", "Volume at 0xFFFC0000", "EFI_FIRMWARE_FILE_SYSTEM2", "PEI_APRIORI_FILE",
                           "DATA_VALID", "Sample (0C0FFEE0-1111-2222-3333-444455556666)", "PEI_DEPEX", "TRUE END",
                           "COMPRESSION", "Volume inside", "DELETED", "checksum WRONG", ", used ", ", free "}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(FvCommandLayout, ListsTheLayoutTableWithTheVolumesItNames) {
  image::FlashImage flash(0x40000);
  // The three ranges cover the whole image: 0x20000 + 0x10000 + 0x10000 = 0x40000. They give one
  // entry with two named attributes, one with a named attribute and an extra bit, and one with
  // none.
  const std::vector<FLASH_LAYOUT_ENTRY> entries = {
      image::flashLayoutEntry(flash, 0xFFFC0000, 0x20000, FLASH_LAYOUT_ATTR_PRE_MEMORY | FLASH_LAYOUT_ATTR_DXE),
      image::flashLayoutEntry(flash, 0xFFFE0000, 0x10000, FLASH_LAYOUT_ATTR_COPY_TO_RAM | 0x1000),
      image::flashLayoutEntry(flash, 0xFFFF0000, 0x10000, 0),
  };
  // The explicit length makes the volume fill the first entry's range. Nothing is placed in the
  // other two ranges, so their entries name no volume that can be found.
  flash.placeVolume(0xFFFC0000, image::Volume{.length = 0x20000, .files = {image::flashLayoutFile(entries)}});
  std::string path = test::uniqueTempPath("layout.bin");
  image::writeFile(path, flash.bytes());

  nlohmann::json fv = nlohmann::json::parse(runFv({path, "--json"}));
  ASSERT_EQ(fv["layouts"].size(), 1u);
  const auto &layout = fv["layouts"][0];
  EXPECT_EQ(layout["volume"], 0xFFFC0000u);
  ASSERT_EQ(layout["entries"].size(), 3u);
  EXPECT_EQ(layout["entries"][0]["base"], 0xFFFC0000u);
  EXPECT_EQ(layout["entries"][0]["offset"], 0);
  EXPECT_EQ(layout["entries"][0]["attribute_names"], nlohmann::json({"pre-memory", "dxe"}));
  EXPECT_TRUE(layout["entries"][0]["volume_found"].get<bool>());
  // A bit without a name is kept as hex text beside the named ones, so no attribute drops out of
  // the listing.
  EXPECT_EQ(layout["entries"][1]["attribute_names"], nlohmann::json({"copy-to-ram", "0x1000"}));
  EXPECT_FALSE(layout["entries"][1]["volume_found"].get<bool>());

  std::string text = runFv({path});
  // The spaces are part of the match: sizes are aligned right and attributes left, so a wider
  // column changes these strings. An entry without attributes reads "not published".
  for (const char *part :
       {"Flash layout in the volume at 0xFFFC0000: 3 entries", "0xFFFC0000  0x20000 (131072)  pre-memory, dxe      yes",
        "0xFFFE0000   0x10000 (65536)  copy-to-ram, 0x1000  no",
        "0xFFFF0000   0x10000 (65536)  not published        no"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  std::remove(path.c_str());
}

// A volume whose extended header places its only file while HeaderLength
// is 0xFFFF: the firmware dispatches the file, so fv lists it.
TEST(FvCommandVolume, ListsTheFileTheFirmwareFindsBehindAnOutOfRangeHeaderLength) {
  const std::string hex =
      "0000000000000000000000000000000078e58c8c3d8a1c4f9935896185c32dd380000000000000005f46564800000000"
      "ffff00004800000201000000800000000000000000000000e0e1e2e3e4e5e6e7e8e9eaebecedeeef1800000000000000"
      "404142434445464748494a4b4c4d4e4f6eaa0200180000070000000000000000";
  Bytes volume;
  // Two digits make one byte, so the 256 digits give the 128 bytes asserted below, which catches
  // digits lost in an edit.
  for (size_t i = 0; i < hex.size(); i += 2)
    volume.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(volume.size(), 128u);
  std::string path = test::uniqueTempPath("header_length.bin");
  image::writeFile(path, volume);

  // runFv lets errors through, so this also shows that the odd header length is only a warning,
  // unlike the wrong checksum of the fixture above.
  nlohmann::json fv = nlohmann::json::parse(runFv({path, "--json"}));
  ASSERT_EQ(fv["volumes"].size(), 1u);
  const auto &read = fv["volumes"][0];
  ASSERT_EQ(read["files"].size(), 1u);
  EXPECT_EQ(read["files"][0]["offset"], 0x60);
  EXPECT_EQ(read["files"][0]["file"]["guid"], "43424140-4544-4746-4849-4A4B4C4D4E4F");
  EXPECT_EQ(read["files"][0]["type"], "FREEFORM");
  EXPECT_FALSE(read["warnings"].empty());
  EXPECT_EQ(read["checksum_tested"], false) << "no header of that length to sum";
  std::string text = runFv({path});
  EXPECT_NE(text.find("warning: header length 0xFFFF"), std::string::npos);
  EXPECT_NE(text.find("checksum not tested"), std::string::npos) << text;
  std::remove(path.c_str());
}

TEST(FvCommandDemo, WithoutAFlashItListsTheDemoImage) {
  nlohmann::json fv = nlohmann::json::parse(runFv({"--json"}));
  EXPECT_EQ(fv["input"], "demo");
  bool core = false;
  // One PEI core in any of the top-level volumes is enough. Volumes nested in sections are not
  // searched.
  for (const auto &volume : fv["volumes"]) {
    for (const auto &file : volume["files"]) core = core || file["type"] == "PEI_CORE";
  }
  EXPECT_TRUE(core);
}

TEST(FvCommandErrors, MissingFileIsAClearError) {
  // Caught by hand instead of with EXPECT_THROW, because the message has to name the path. Any
  // other exception type leaves the test and fails it.
  try {
    runFv({"/nonexistent/flash.bin"});
    ADD_FAILURE() << "no error";
  } catch (const image::ImageError &error) {
    EXPECT_NE(std::string(error.what()).find("cannot open /nonexistent/flash.bin"), std::string::npos);
  }
  // A single value for the option is refused while the arguments are parsed, hence CLI's own error
  // type and not ImageError.
  EXPECT_THROW(runFv({"--extract", "only-one"}), CLI::ParseError);
}

}  // namespace
