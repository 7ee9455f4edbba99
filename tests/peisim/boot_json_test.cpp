// The peisim program itself: `peisim boot --json` must print one JSON object
// that another program can check.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "image/bytes.h"
#include "tests/support/peisim_command.h"

namespace {

struct CommandResult {
  int status;
  std::string output;
};

CommandResult run(const std::string &arguments) {
  std::string command = std::string(PEISIM_PATH) + " " + arguments + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  std::array<char, 4096> chunk;
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) output.append(chunk.data(), got);
  int status = pclose(pipe.release());
  return {WEXITSTATUS(status), output};
}

TEST(PeisimBoot, JsonIsOneObjectWithTheBootsFacts) {
  CommandResult result = run("boot --json");
  ASSERT_EQ(result.status, 0) << result.output;
  nlohmann::json boot = nlohmann::json::parse(result.output);
  ASSERT_TRUE(boot.is_object());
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
  image::writeFile(path, image::Bytes(100, 0x11));
  EXPECT_NE(run("boot --cmos " + path).status, 0);
  EXPECT_EQ(image::readFile(path).size(), 100u);
  std::filesystem::remove(path);
}

}  // namespace
