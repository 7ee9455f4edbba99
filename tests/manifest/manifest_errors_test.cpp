// A manifest at fault stops `peisim build` with the file, the line and what
// is wrong, and no image is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "image/bytes.h"
#include "scenarios/manifest_image.h"
#include "tests/support/peisim_command.h"

namespace {

std::string demoText() {
  std::ifstream in(scenarios::demoManifestPath());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Line (from 1) of the first occurrence of `text` in `manifest`.
int lineOf(const std::string &manifest, const std::string &text) {
  size_t at = manifest.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return 1 + static_cast<int>(std::count(manifest.begin(), manifest.begin() + static_cast<ptrdiff_t>(at), '\n'));
}

TEST(ManifestErrors, NameTheFileTheLineAndTheFaultAndWriteNothing) {
  const std::string demo = demoText();
  // `from` is replaced where it first occurs in the demo manifest. `at` is looked up in the
  // changed text, also by first occurrence, so it has to be distinctive enough not to match an
  // earlier line.
  struct Case {
    const char *what;
    std::string from, to;  // the change to the demo manifest
    std::string at;        // text on the line the error names
    std::string message;
  };
  // The line an error names need not be the line that was changed. The last case enlarges two
  // variables to 60000 and 10000 bytes, yet expects the line that refers to the default set. Its
  // 0x111E2 is 70114 bytes: those 70000 and 114 more, against a limit of 0xFFDB, or 65499.
  const Case cases[] = {
      {"an unknown key", "ui = \"ShadowPeim\"", "ui = \"ShadowPeim\"\nalign = 64", "align = 64",
       "unknown field \"align\""},
      {"a missing module file", "module = \"stall\"", "module = \"no_such_module\"", "module = \"no_such_module\"",
       "no module file"},
      {"an image file that is not there", "module = \"reset\"", "image = \"missing/reset.efi\"",
       "image = \"missing/reset.efi\"", "missing/reset.efi"},
      {"a depex that does not assemble", "depex = \"PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001 END\"",
       "depex = \"PUSH 5A3B1C01 END\"", "depex = \"PUSH 5A3B1C01 END\"", "depex: "},
      {"a depex without END", "PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001 END\"",
       "PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001\"", "depex = \"PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001\"",
       "depex: no END"},
      {"a depex short of operands", "depex = \"PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001 END\"", "depex = \"AND END\"",
       "depex = \"AND END\"", "depex: word 1: AND needs two operands"},
      {"a depex that starts with END", "depex = \"PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001 END\"",
       "depex = \"END PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001\"", "depex = \"END PUSH",
       "depex: word 1: END needs exactly one operand"},
      {"a depex with BEFORE", "depex = \"PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001 END\"",
       "depex = \"BEFORE 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001\"", "depex = \"BEFORE",
       "depex: word 1: BEFORE is not for a PEI depex"},
      {"a TOML syntax error", "size = 0x600000", "size = = 0x600000", "size = = 0x600000", ""},
      {"an unknown file type", "type = \"dxe_core\"", "type = \"dxe-core\"", "type = \"dxe-core\"",
       "file type \"dxe-core\" is none of"},
      {"an update of a variable not there", "update = \"Timeout\"", "update = \"Timeot\"", "update = \"Timeot\"",
       "no variable \"Timeot\""},
      // A set is the data of one record, whose size is 16 bits.
      {"a default set too large for the record that carries it",
       "size = 3504\nfirst = 0\nstep = 7\n\n[[nvram.default_set.variable]]\nname = \"Timeout\"\n"
       "guid = \"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\"\nvalue = 10\nsize = 2",
       "size = 60000\nfirst = 0\nstep = 7\n\n[[nvram.default_set.variable]]\nname = \"Timeout\"\n"
       "guid = \"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\"\nvalue = 10\nsize = 10000",
       "default_set = \"StdDefaults\"",
       "default set \"StdDefaults\" takes 0x111E2 bytes for its 3 variables, but the one NVAR record that carries a "
       "set "
       "holds at most 0xFFDB bytes of it: keep the set to about 2 variables"},
  };
  const std::string dir = test::uniqueTempPath("manifest");
  std::filesystem::create_directories(dir);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string manifest = demo;
    size_t at = manifest.find(c.from);
    // If the demo manifest no longer holds the text, the test stops here instead of building an
    // unchanged manifest, which would give no error to check.
    ASSERT_NE(at, std::string::npos);
    manifest.replace(at, c.from.size(), c.to);
    const std::string path = dir + "/board.toml";
    // The temporary stream is closed at the end of this statement, so the whole manifest is on
    // disk before the command reads it.
    std::ofstream(path) << manifest;
    // All cases share this output path and none may create it, so a file left by one case would
    // also fail those after it.
    const std::string output = dir + "/flash.bin";
    // The message goes to standard error, which the shell joins to the output.
    test::ProgramRun run =
        test::runProgram("sh", "-c '" + std::string(PEISIM_PATH) + " build " + path + " -o " + output + " 2>&1'");
    EXPECT_EQ(run.status, 1);
    // The line number is counted in the changed manifest, as a replacement may add lines: the
    // unknown key is inserted on a line of its own, one below the ui field.
    EXPECT_NE(run.output.find("peisim: " + path + ":" + std::to_string(lineOf(manifest, c.at)) + ":"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(output));
    // The output name with .partial added must be absent too, so a refused build leaves no
    // half-written file behind either.
    EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
