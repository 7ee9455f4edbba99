// peisim compress, decompress and fv --extract, run in-process on files in
// a temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "image/flash.h"
#include "image/guid.h"
#include "image/section.h"
#include "image/volume.h"
#include "tests/decompress/sample_data.h"
#include "tools/peisim/commands/commands.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a scratch directory, feeds command lines to a CLI app that holds three
// subcommands, and judges the outcome by the files left behind or the exception thrown. Inputs are
// made with the image library's own encoders and section builders, so a result can be compared
// with the exact bytes that went in. Tests name files through path(), which keeps them inside the
// directory that TearDown removes.
class Peisim : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("peisim-compress-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left a directory behind; removing one that does
    // not exist is no error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Parses and runs one command line as main does; exceptions reach the test.
  void run(std::vector<std::string> arguments) {
    // A new app for every call, so no option value parsed by one command line carries over to the
    // next.
    CLI::App app;
    app.require_subcommand(1);
    peisim::addFvCommand(app);
    peisim::addCompressCommand(app);
    peisim::addDecompressCommand(app);
    // The first entry stands for the program name, which the parser does not treat as an argument.
    // The pointers borrow from the strings in arguments, which live until parse returns.
    std::vector<const char *> argv = {"peisim"};
    for (const std::string &argument : arguments) argv.push_back(argument.c_str());
    app.parse(static_cast<int>(argv.size()), const_cast<char **>(argv.data()));
  }

  std::string path(const std::string &name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// One encoder setting and where its output keeps the original size. The options go to compress
// only; decompress has to manage with the algorithm's name and the data.
struct CodecCase {
  const char *algorithm;
  std::vector<std::string> options;
  size_t header_size;
  size_t size_offset;  // of the original size in the header
};

TEST_F(Peisim, CompressThenDecompressGivesTheFileBack) {
  const image::Bytes input = sample::mixed(300000);
  image::writeFile(path("in"), input);
  const CodecCase kCases[] = {
      {"standard", {}, 8, 4},
      {"standard", {"--position-bits", "4"}, 8, 4},
      {"lzma", {}, 13, 5},
  };
  for (const CodecCase &c : kCases) {
    // Options are either empty or a flag followed by its value, so index 1 is the value; a lone
    // flag here would read past the end.
    SCOPED_TRACE(std::string(c.algorithm) + (c.options.empty() ? "" : " " + c.options[1]));
    std::vector<std::string> compress = {"compress", "--algorithm", c.algorithm, path("in"), path("packed")};
    compress.insert(compress.end(), c.options.begin(), c.options.end());
    run(compress);
    image::Bytes packed = image::readFile(path("packed"));
    // Stops the test before the memcpy could read beyond a short file: offset 4 plus 4 bytes needs
    // all 8 header bytes of the standard format.
    ASSERT_GT(packed.size(), c.header_size);
    EXPECT_LT(packed.size(), input.size() / 2);
    uint32_t size = 0;
    // Offset 5 is not aligned for a uint32_t, hence the copy. It reads the low four bytes of
    // LZMA's eight-byte size and relies on a little-endian host.
    std::memcpy(&size, packed.data() + c.size_offset, sizeof(size));
    EXPECT_EQ(size, input.size()) << "the header holds the original size";
    run({"decompress", "--algorithm", c.algorithm, path("packed"), path("out")});
    EXPECT_TRUE(image::readFile(path("out")) == input);
  }
}

TEST_F(Peisim, DecompressRefusesDataOfTheOtherAlgorithmOrDamagedData) {
  image::writeFile(path("standard"), image::compress::encodeStandard(sample::text(5000)));
  image::Bytes damaged = image::compress::encodeLzma(sample::text(5000));
  damaged.resize(damaged.size() / 2);
  image::writeFile(path("damaged"), damaged);
  // The three failing calls name the same output file, so the one existence check after them
  // covers them all.
  EXPECT_THROW(run({"decompress", "--algorithm", "lzma", path("standard"), path("out")}), image::ImageError);
  EXPECT_THROW(run({"decompress", "--algorithm", "lzma", path("damaged"), path("out")}), image::ImageError);
  EXPECT_THROW(run({"decompress", "--algorithm", "standard", path("missing"), path("out")}), image::ImageError);
  EXPECT_FALSE(fs::exists(path("out"))) << "nothing is written for data that does not decode";
  // Option validation rejects the unknown name, so the error is a CLI type and not an ImageError.
  EXPECT_THROW(run({"compress", "--algorithm", "zip", path("standard"), path("out")}), CLI::ValidationError);
}

// A file with a plain section, a standard-compressed pair of sections, and
// an LZMA section nested inside that: every level comes out expanded.
TEST_F(Peisim, FvExtractWritesTheSectionsOfAFileExpanded) {
  const EFI_GUID name = image::parseGuid("3C1E4A20-55B6-4C8D-9E0F-A1B2C3D4E5F6");
  const image::Bytes first = sample::text(1000);
  const image::Bytes deep = sample::codeLike(20000);
  // Built from the inside out: this section becomes the second one in the standard-compressed
  // stream, after the user interface section.
  image::Bytes lzma =
      image::compressedSection(EFI_CUSTOMIZED_COMPRESSION, image::rawSection(deep), image::compress::lzmaEncoder());
  image::Bytes standard = image::compressedSection(EFI_STANDARD_COMPRESSION,
                                                   image::sectionStream({image::userInterfaceSection(u"Inner"), lzma}),
                                                   image::compress::standardEncoder());
  image::Volume volume;
  volume.files.push_back({.name = name,
                          .type = EFI_FV_FILETYPE_FREEFORM,
                          .body = image::sectionStream({image::rawSection(first), standard})});
  image::FlashImage flash;
  flash.placeVolume(0xFFF00000, volume);
  image::writeFile(path("flash.bin"), flash.bytes());

  run({"fv", path("flash.bin"), "--extract", image::formatGuid(name), path("out")});
  EXPECT_TRUE(image::readFile(path("out/0_RAW.bin")) == first);
  image::Bytes ui = image::readFile(path("out/1_COMPRESSION/0_USER_INTERFACE.bin"));
  // Five letters and the NUL make 6 units of 2 bytes, 12 in all, so the file holds the section's
  // body without its header.
  EXPECT_EQ(ui.size(), 12u) << "\"Inner\" in UCS-2 with its NUL";
  EXPECT_TRUE(image::readFile(path("out/1_COMPRESSION/1_COMPRESSION/0_RAW.bin")) == deep);

  EXPECT_THROW(run({"fv", path("flash.bin"), "--extract", "00000000-0000-0000-0000-000000000001", path("none")}),
               image::ImageError);
}

}  // namespace
