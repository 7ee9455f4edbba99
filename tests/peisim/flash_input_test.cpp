// Every command gets "the demo image or this file" the same way, and takes
// the sizes its use of the image allows: the board's 6 MiB part for the
// commands that load it, anything below 4 GiB for fv, whole 64 KiB blocks
// for QEMU.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/memory_map.h"
#include "image/bytes.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

class FlashInput : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::string &path : paths_) std::filesystem::remove(path);
  }
  std::string erasedFile(const std::string &name, size_t size) {
    paths_.push_back(test::uniqueTempPath(name));
    image::writeFile(paths_.back(), image::Bytes(size, 0xFF));
    return paths_.back();
  }
  std::vector<std::string> paths_;
};

// The message a command ends with, or "" when it did its work.
std::string errorOf(test::AddCommand add, const std::string &command, const std::string &path) {
  try {
    test::runPeisimCommand(add, command, {path});
  } catch (const std::exception &error) {
    return error.what();
  }
  return "";
}

TEST_F(FlashInput, EachCommandTakesTheSizesItsUseOfTheImageAllows) {
  const std::string empty = erasedFile("empty.bin", 0);
  const std::string larger = erasedFile("larger.bin", board::kFlashSize + 0x10000);
  const std::string odd = erasedFile("odd.bin", 0x12345);
  const std::string board_limit = "a flash image holds 1 to " + std::to_string(board::kFlashSize) + " bytes";
  const std::string any_limit = "a flash image holds 1 to 4294967296 bytes";
  const std::string blocks = "QEMU takes a flash image of whole 64 KiB blocks";
  struct Case {
    const char *command;
    test::AddCommand add;
    std::string path;
    std::string error;  // "" when the command takes the file
  };
  const Case cases[] = {
      {"boot", peisim::addBootCommand, larger, board_limit},
      {"cmos", peisim::addCmosCommand, larger, board_limit},
      {"nvram", peisim::addNvramCommand, larger, board_limit},
      {"datastore", peisim::addDatastoreCommand, larger, board_limit},
      {"fv", peisim::addFvCommand, larger, ""},
      {"boot", peisim::addBootCommand, empty, board_limit},
      {"fv", peisim::addFvCommand, empty, any_limit},
      {"qemu", peisim::addQemuCommand, empty, blocks},
      {"qemu", peisim::addQemuCommand, odd, blocks},
  };
  for (const Case &c : cases) {
    std::string error = errorOf(c.add, c.command, c.path);
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.command << " " << c.path;
    } else {
      EXPECT_NE(error.find(c.path + ": " + c.error), std::string::npos) << c.command << ": " << error;
    }
  }
}

}  // namespace
