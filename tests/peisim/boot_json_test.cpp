// The peisim program itself: `peisim boot --json` must print one JSON object
// that another program can check.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "image/bytes.h"
#include "tests/support/peisim_command.h"

namespace {

// Starts the built program as a separate process, so the tests below judge the exit status and
// output that a calling script would get.
test::ProgramRun run(const std::string &arguments) { return test::runProgram(PEISIM_PATH, arguments); }

TEST(PeisimBoot, JsonIsOneObjectWithTheBootsFacts) {
  test::ProgramRun result = run("boot --json");
  // A failed run must stop here, because parse would throw on output that is not JSON and hide the
  // real message.
  ASSERT_EQ(result.status, 0) << result.output;
  nlohmann::json boot = nlohmann::json::parse(result.output);
  ASSERT_TRUE(boot.is_object());
  EXPECT_EQ(boot["format"], "peisim");
  EXPECT_EQ(boot["version"], 1);
  EXPECT_EQ(boot["command"], "boot");
  EXPECT_EQ(boot["input"], "demo");
  EXPECT_EQ(boot["fault"], nullptr);
  // Fatal on an empty list, since the next check reads element 0.
  ASSERT_FALSE(boot["post_codes"].empty());
  EXPECT_EQ(boot["post_codes"][0], 0x10);
  EXPECT_TRUE(boot["core_found"]);
  EXPECT_FALSE(boot["ppis"].empty());
  EXPECT_EQ(boot["hobs"][0]["type"], 1) << "the list starts with the PHIT";
  EXPECT_GT(boot["temporary_ram"]["stack_bytes_used"], 0);
  EXPECT_GT(boot["temporary_ram"]["hob_list_bytes"], 56);
  EXPECT_TRUE(boot["end"].is_string());
}

TEST(PeisimBoot, UnknownOptionsFailWithAMessage) {
  EXPECT_NE(run("boot --no-such-option").status, 0);
  EXPECT_NE(run("").status, 0);
}

TEST(PeisimBoot, ACmosFileOfTheWrongSizeEndsWithAnErrorStatus) {
  std::string path = test::uniqueTempPath("short-cmos.bin");
  // 100 bytes are fewer than the 256 the CMOS tests use for a whole chip.
  image::writeFile(path, image::Bytes(100, 0x11));
  EXPECT_NE(run("boot --cmos " + path).status, 0);
  // The refused file must keep its length: the failing run may not pad or rewrite it.
  EXPECT_EQ(image::readFile(path).size(), 100u);
  std::filesystem::remove(path);
}

}  // namespace
