// Where a manifest takes its modules and raw bytes from: modules by name in
// the module folders of the image's architecture, programs linked as ELF and
// converted to PE32 with their relocations, and blobs placed at a fixed
// address, such as a SEC at the reset vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/bytes.h"
#include "image/elf_to_pe32.h"
#include "image/manifest/manifest.h"
#include "image/pe_reader.h"
#include "image/reader.h"
#include "tests/support/peisim_command.h"

namespace {

using image::Bytes;

// A folder of its own with a manifest and the files it names.
class ModuleSources : public testing::Test {
 protected:
  // The two ELF programs lie only in the second folder, so finding them takes a search that goes
  // on past the first. The x64 folder stays empty, for the case of an architecture that is known
  // but has no modules.
  void SetUp() override {
    dir_ = test::uniqueTempPath("module_sources");
    for (const char *folder : {"first", "second", "x64"}) std::filesystem::create_directories(dir_ + "/" + folder);
    std::filesystem::copy_file(MANIFEST_TEST_PIE_ELF, dir_ + "/second/program.elf");
    std::filesystem::copy_file(MANIFEST_TEST_EXEC_ELF, dir_ + "/second/fixed.elf");
    // A name is taken from the first folder that holds it.
    image::writeFile(dir_ + "/first/reset.bin", reset_);
    // Differs from reset_ in content but not in size, so only the comparison of bytes in the flash
    // shows which folder was used.
    image::writeFile(dir_ + "/second/reset.bin", Bytes(16, 0x00));
    options_.module_dirs = {{"ia32", {dir_ + "/first", dir_ + "/second"}}, {"x64", {dir_ + "/x64"}}};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each call overwrites the same board.toml, so a test can compose several texts in turn and
  // expect the same path in every error.
  image::ManifestImage compose(const std::string &text) {
    const std::string path = dir_ + "/board.toml";
    std::ofstream(path) << text;
    return image::composeManifest(path, options_);
  }

  // The error composing `text` gives.
  std::string failure(const std::string &text) {
    // Only ImageError counts as a reported fault; another exception escapes and fails the test.
    try {
      compose(text);
    } catch (const image::ImageError &error) {
      return error.what();
    }
    // Stands for success. It holds none of the expected messages, so a manifest that composes
    // against expectation fails the caller's search.
    return "composed";
  }

  std::string dir_;
  image::ManifestOptions options_;
  // Its 16 bytes match the size the manifest gives the blob, and fill the part from 0xFFFFFFF0 up
  // to 4 GiB.
  const Bytes reset_ = {0xE9, 0x0D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

// The part ends at 4 GiB, so its 0x20000 bytes start at 0xFFFE0000. The volume takes the lower
// half, up to 0xFFFF0000, and the blob the last 16 bytes.
constexpr const char *kIa32Image = R"(
[flash]
size = 0x20000
architecture = "ia32"

[[blob]]
address = 0xFFFFFFF0
module = "reset"
size = 16

[[volume]]
address = 0xFFFE0000
size = 0x10000

[[volume.file]]
guid = "0C1A55E5-5EED-4C0D-9E11-0123456789AB"
type = "pei_core"
elf = "program"
form = "pe32"
ui = "Program"
)";

TEST_F(ModuleSources, AnElfProgramBecomesAPe32ImageWithItsRelocationsAndABlobLiesAtItsAddress) {
  const image::ManifestImage made = compose(kIa32Image);
  ASSERT_EQ(made.flash.size(), 0x20000u);
  EXPECT_TRUE(std::equal(reset_.begin(), reset_.end(), made.flash.end() - 16));

  // The volume starts at the base of the part, so it is the first 0x10000 bytes of the flash.
  const image::VolumeInfo volume = image::readVolume(image::ByteView(made.flash).first(0x10000));
  auto core = std::find_if(volume.files.begin(), volume.files.end(),
                           [](const image::FileInfo &file) { return file.type == EFI_FV_FILETYPE_PEI_CORE; });
  ASSERT_NE(core, volume.files.end());
  const image::SectionInfo *code = image::findSection(core->sections, EFI_SECTION_PE32);
  ASSERT_NE(code, nullptr);
  const image::PeImage pe = image::parsePeImage(code->data);
  EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_GT(pe.relocations.size, 0u);
  // The converter's image, rebased to where the file's section put it.
  const image::PeImage converted = image::parsePeImage(image::convertElfToPe32(image::readFile(MANIFEST_TEST_PIE_ELF)));
  // Only values that rebasing leaves alone are compared. The image bytes themselves may differ,
  // since relocation patches addresses in them.
  EXPECT_EQ(pe.size_of_image, converted.size_of_image);
  EXPECT_EQ(pe.entry_rva, converted.entry_rva);
  EXPECT_EQ(pe.relocations.size, converted.relocations.size);

  // The program is its own debug file: it keeps its symbols.
  ASSERT_EQ(made.modules.size(), 1u);
  EXPECT_EQ(made.modules[0].image_path, dir_ + "/second/program.elf");
  EXPECT_EQ(made.modules[0].debug_path, dir_ + "/second/program.elf");
}

TEST_F(ModuleSources, FaultsNameTheFieldAndWhatIsWrong) {
  const std::string base = kIa32Image;
  // The address cases follow from the layout above. A 16-byte blob at 0xFFFEFFF8 ends at
  // 0xFFFF0008, 8 bytes past the volume's last one at 0xFFFEFFFF; one at 0xFFFDFFF0 ends at
  // 0xFFFE0000, just below the part.
  const struct {
    const char *what;
    std::string from, to;
    const char *message;
  } cases[] = {
      {"an unknown architecture", "\"ia32\"", "\"arm\"", "architecture \"arm\" is none of x64, ia32"},
      {"no modules of the architecture", "architecture = \"ia32\"", "architecture = \"x64\"",
       "elf: no module file program.elf in"},
      {"a module name with a folder", "elf = \"program\"", "elf = \"second/program\"", "without a folder"},
      {"a program not linked position-independent", "elf = \"program\"", "elf = \"fixed\"", "Program: "},
      {"two sources for one module", "elf = \"program\"", "elf = \"program\"\nmodule = \"program\"",
       "module, elf or image, one of them"},
      {"a blob of another size than its place", "size = 16", "size = 32", "holds 16 bytes, not the 32"},
      {"a blob over a volume", "address = 0xFFFFFFF0", "address = 0xFFFEFFF8", "overlaps"},
      {"a blob of two sources", "module = \"reset\"", "module = \"reset\"\nimage = \"first/reset.bin\"",
       "module (a built one by name) or image (a file), one of them"},
      {"a blob beyond the part", "address = 0xFFFFFFF0", "address = 0xFFFDFFF0", "do not fit the flash part"},
  };
  for (const auto &c : cases) {
    std::string text = base;
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    const std::string error = failure(text);
    EXPECT_NE(error.find(dir_ + "/board.toml:"), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  // Done after the loop, whose cases need the ia32 folders. An architecture without an entry gets
  // another message than one whose folders lack the module, as the x64 case above does.
  options_.module_dirs.erase("ia32");
  EXPECT_NE(failure(base).find("this build has no ia32 modules"), std::string::npos) << failure(base);
}

}  // namespace
