// `peisim qemu`: the q35 image booted on QEMU's q35 machine as a user runs
// it, the image `peisim build` writes from its manifest, and the images it
// refuses or reports as failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "image/bytes.h"
#include "qemu/q35_platform.h"
#include "scenarios/demo_image.h"
#include "scenarios/manifest_image.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

using image::Bytes;

constexpr unsigned kTimeoutSeconds = 60;

#define REQUIRE_QEMU()                               \
  if (!test::programInstalled("qemu-system-x86_64")) \
  GTEST_SKIP() << "qemu-system-x86_64 is not installed (scripts/setup.sh installs it)"

// The image boards/q35.toml describes, as `peisim build` writes it.
image::ManifestImage q35Image() { return scenarios::composeManifestFile(scenarios::q35ManifestPath(), false); }

// The image `peisim build` writes from boards/q35.toml, booted as a file.
TEST(QemuCommand, TheImageBuiltFromTheManifestBootsIntoTheDxeStub) {
  REQUIRE_QEMU();
  const std::string path = test::uniqueTempPath("q35.bin");
  test::runPeisimCommand(peisim::addBuildCommand, "build", {scenarios::q35ManifestPath(), "-o", path});
  nlohmann::json out = nlohmann::json::parse(test::runPeisimCommand(
      peisim::addQemuCommand, "qemu", {path, "--json", "--timeout", std::to_string(kTimeoutSeconds)}));
  std::filesystem::remove(path);
  EXPECT_EQ(out["exit_value"], Q35_EXIT_DXE_STUB_SUCCESS) << out.dump(2);
  EXPECT_EQ(out["post_codes"], nlohmann::json::parse("[16, 43, 46, 55, 79, 96]"));
}

// The command a user runs, as JSON and as text.
TEST(QemuCommand, ReportsTheBootAsJson) {
  REQUIRE_QEMU();
  nlohmann::json out = nlohmann::json::parse(
      test::runPeisimCommand(peisim::addQemuCommand, "qemu", {"--json", "--timeout", std::to_string(kTimeoutSeconds)}));
  EXPECT_EQ(out["machine"], "qemu-q35");
  EXPECT_EQ(out["exit_value"], Q35_EXIT_DXE_STUB_SUCCESS);
  EXPECT_EQ(out["post_codes"].front(), 0x10);
  EXPECT_NE(out["serial_text"].get<std::string>().find("HOB list OK"), std::string::npos);
  // The text names the image it booted, which is not the board's demo.
  std::string text =
      test::runPeisimCommand(peisim::addQemuCommand, "qemu", {"--timeout", std::to_string(kTimeoutSeconds)});
  EXPECT_EQ(text.substr(0, text.find('\n')), "Boot of the image of boards/q35.toml on QEMU q35");
}

// Firmware that never ends its boot: the reset vector jumps to itself.
TEST(QemuCommand, ABootStillRunningAtTheTimeoutIsAFailure) {
  REQUIRE_QEMU();
  const std::string path = test::uniqueTempPath("spin.bin");
  Bytes flash(0x10000, 0xFF);
  flash[0xFFF0] = 0xEB;  // jmp $
  flash[0xFFF1] = 0xFE;
  image::writeFile(path, flash);
  try {
    test::runPeisimCommand(peisim::addQemuCommand, "qemu", {path, "--timeout", "1"});
    ADD_FAILURE() << "the command succeeded";
  } catch (const peisim::CommandFailure &failure) {
    EXPECT_EQ(failure.status(), peisim::kExitFirmwareFault);
    EXPECT_NE(std::string(failure.what()).find("still running after 1 s"), std::string::npos) << failure.what();
  }
  std::filesystem::remove(path);
}

// An image with nothing at the reset vector never starts: it is refused
// before QEMU runs, with what kind of image it is.
TEST(QemuCommand, RefusesAnImageWithoutCodeAtTheResetVectorAndSaysWhatItIs) {
  std::optional<std::string> modules = scenarios::sampleModuleDir();
  ASSERT_TRUE(modules.has_value());
  Bytes without_sec = q35Image().flash;
  std::fill(without_sec.end() - 16, without_sec.end(), 0xFF);
  const struct {
    const char *what;
    Bytes flash;
    const char *said;
  } cases[] = {
      {"the board's demo image", scenarios::buildDemoImage(*modules).flash,
       "it is an image for the emulated board (its PEI core is an x64 image"},
      {"the q35 image without its SEC", without_sec,
       "it is an ia32 image without a SEC and nothing lies at its reset "
       "vector"},
      {"erased flash", Bytes(0x10000, 0xFF), "it is no firmware volume and"},
      {"zeros", Bytes(0x10000, 0x00), ", are zero"},
  };
  const std::string path = test::uniqueTempPath("unbootable.bin");
  for (const auto &c : cases) {
    image::writeFile(path, c.flash);
    try {
      test::runPeisimCommand(peisim::addQemuCommand, "qemu", {path});
      ADD_FAILURE() << c.what << ": the command went on";
    } catch (const std::runtime_error &error) {
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << c.what << ": " << error.what();
    }
  }
  std::filesystem::remove(path);
}

TEST(QemuCommand, RefusesAnImageQemuCannotMap) {
  const std::string path = test::uniqueTempPath("short.bin");
  image::writeFile(path, Bytes(0x1234, 0xFF));
  EXPECT_THROW(test::runPeisimCommand(peisim::addQemuCommand, "qemu", {path}), std::runtime_error);
  std::filesystem::remove(path);
}

}  // namespace
