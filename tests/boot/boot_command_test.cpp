// `peisim boot FLASH`: the command as a user runs it, on image files.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/flash.h"
#include "image/volume.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands.h"
#include "tools/peisim/demo_image.h"

namespace {

struct CommandRun {
  std::string out;
  std::string error;  // the message of a failure, empty on success
};

// Runs the command inside the test process and turns a thrown std::exception into text, so a test
// can check either outcome. On failure `out` stays empty, because the assignment never happens;
// tests therefore check `error` before they parse `out`.
CommandRun peisimBoot(const std::vector<std::string> &arguments) {
  CommandRun run;
  try {
    run.out = test::runPeisimCommand(peisim::addBootCommand, "boot", arguments);
  } catch (const std::exception &failure) {
    run.error = failure.what();
  }
  return run;
}

// Nothing here deletes the file; a test that wants it gone removes it itself.
std::string writeTemp(const std::string &name, const image::Bytes &bytes) {
  std::string path = test::uniqueTempPath(name);
  image::writeFile(path, bytes);
  return path;
}

TEST(BootCommand, BootsAFlashFileAndFindsItsBootVolume) {
  std::optional<std::string> dir = peisim::sampleModuleDir();
  ASSERT_TRUE(dir.has_value());
  std::string path = writeTemp("demo.bin", peisim::buildDemoImage(*dir).flash);
  CommandRun run = peisimBoot({path, "--json"});
  ASSERT_EQ(run.error, "");
  nlohmann::json out = nlohmann::json::parse(run.out);
  EXPECT_EQ(out["dispatch"]["passes"], 3);
  EXPECT_EQ(out["dispatch"]["never_started"].size(), 2u);
  EXPECT_TRUE(out["memory_installed"].get<bool>());
  std::string gdb = out["dispatch"]["images"][0]["gdb"];
  EXPECT_EQ(gdb.rfind("add-symbol-file " + *dir + "/security.debug.efi 0x", 0), 0u) << gdb;

  CommandRun text = peisimBoot({path});
  EXPECT_NE(text.out.find("switch to memory"), std::string::npos);
  EXPECT_NE(text.out.find("DeferredPeim (6B4C2D04-8F3E-4071-AB22-3D4E5F607104): deferred by security"),
            std::string::npos);
}

TEST(BootCommand, RefusesImagesItCannotBoot) {
  // The image ends at 4 GiB, so these 64 KiB start at 0xFFFF0000. That puts 0xFFFF8000 inside the
  // image but away from the volume at its base, and 0x1000 outside it, which gives the two
  // addresses different messages.
  image::FlashImage flash(0x10000);
  flash.placeVolume(flash.base(), image::Volume{});
  std::string no_core = writeTemp("no-core.bin", flash.bytes());
  // One byte more than 6 MiB.
  std::string huge = writeTemp("huge.bin", image::Bytes(0x600001, 0xFF));
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{no_core}, "no volume of the flash image holds a PEI_CORE file"},
      {{no_core, "--boot-volume", "0xFFFF8000"}, "no firmware volume header at 0xFFFF8000"},
      {{no_core, "--boot-volume", "0x1000"}, "lies outside the flash image"},
      {{no_core, "--boot-volume", "banana"}, "is not a 32-bit address"},
      {{huge}, "a flash image holds 1 to"},
      {{"/nonexistent/flash.bin"}, "/nonexistent/flash.bin"},
  };
  for (const Case &c : cases) {
    CommandRun run = peisimBoot(c.arguments);
    EXPECT_NE(run.error.find(c.message), std::string::npos) << c.arguments[0] << ": " << run.error;
  }
}

}  // namespace
