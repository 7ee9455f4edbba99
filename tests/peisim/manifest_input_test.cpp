// Every command takes a manifest where it takes a flash image, and the
// board settings it gives are the emulated board's or refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "scenarios/manifest_image.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

// Runs `fv` without an input and again with the demo manifest's path, then compares the two JSON
// documents whole.
TEST(ManifestInput, FvOfTheDemoManifestIsFvOfTheDemo) {
  nlohmann::json demo = nlohmann::json::parse(test::runPeisimCommand(peisim::addFvCommand, "fv", {"--json"}));
  nlohmann::json manifest = nlohmann::json::parse(
      test::runPeisimCommand(peisim::addFvCommand, "fv", {scenarios::demoManifestPath(), "--json"}));
  EXPECT_EQ(manifest["input"], scenarios::demoManifestPath());
  // The input field echoes what each run was given, so it has to go before the rest can be equal.
  demo.erase("input");
  manifest.erase("input");
  EXPECT_EQ(manifest, demo);
}

TEST(ManifestInput, BoardSettingsTheBoardCannotHaveAreRefused) {
  std::ifstream in(scenarios::demoManifestPath());
  std::ostringstream demo;
  demo << in.rdbuf();
  const std::string path = test::uniqueTempPath("board.toml");
  // The first case halves the RAM from 128 MiB to 64 MiB; the second turns a commented-out line
  // into a live setting.
  const struct {
    std::string from, to, message;
  } cases[] = {
      {"size = 0x08000000 }", "size = 0x04000000 }", "board.ram asks for"},
      {"# boot_mode = \"normal\"", "boot_mode = \"warm\"", "board.boot_mode \"warm\" is none of"},
  };
  for (const auto &c : cases) {
    std::string manifest = demo.str();
    // The text must occur in the demo manifest: otherwise find gives npos and replace throws
    // outside the try, failing the test instead of booting an unedited manifest.
    manifest.replace(manifest.find(c.from), c.from.size(), c.to);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // boot reads it.
    std::ofstream(path) << manifest;
    try {
      test::runPeisimCommand(peisim::addBootCommand, "boot", {path});
      ADD_FAILURE() << c.to << " booted";
    } catch (const std::exception &error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  std::filesystem::remove(path);
}

}  // namespace
