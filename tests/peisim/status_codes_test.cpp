// Status codes by the project's names: the name goes with the code's type
// and value together, the type splits into code type and severity, and the
// codes a healthy boot reports by design say when they are expected.
#include "tools/peisim/model/status_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "status_code_values.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

TEST(StatusCodes, LabelsNameTheCodeSplitItsTypeAndSayWhenItIsExpected) {
  struct Case {
    uint32_t type, value;
    std::string label;
  };
  const Case cases[] = {
      {0x00000002, CMOS_DEFAULTS_LOADED,
       "error code 0x92009802 CMOS_DEFAULTS_LOADED: defaults loaded: CMOS held nothing the data store trusts "
       "(expected on a first boot, on a fresh CMOS chip)"},
      {0x80000002, DXE_IPL_EC_S3_RESUME_FAILED,
       "error code 0x0303800B DXE_IPL_EC_S3_RESUME_FAILED (error | major): the S3 resume came back: the platform is "
       "reset (expected on an S3 resume of a board that keeps no sleep state, as the demo board)"},
      {0x40000002, PEI_CORE_EC_MEMORY_INSTALLED_TWICE,
       "error code 0x030F8003 PEI_CORE_EC_MEMORY_INSTALLED_TWICE (error | minor): permanent memory was installed a "
       "second time"},
      // One number, two codes: the type tells the PEI core's entry from a
      // DXE core that did not load.
      {0x00000001, PEI_CORE_PC_ENTRY_POINT, "progress code 0x03021000 PEI_CORE_PC_ENTRY_POINT: the PEI core entered"},
      {0x80000002, DXE_IPL_EC_NO_DXE_CORE,
       "error code 0x03021000 DXE_IPL_EC_NO_DXE_CORE (error | major): no DXE core loaded from any volume"},
      {0x00000001, CMOS_DEFAULTS_LOADED, "progress code 0x92009802"},
      {0x90000002, 0x12345678, "error code 0x12345678 (error | unrecovered)"},
      {0x00000003, 0, "debug code 0x00000000"},
  };
  for (const Case &c : cases) EXPECT_EQ(peisim::statusCodeLabel(c.type, c.value, true), c.label);
}

TEST(StatusCodes, ABootSaysWhatTheCodesBeforeItsEndMean) {
  std::string first = test::runPeisimCommand(peisim::addBootCommand, "boot", {});
  EXPECT_NE(first.find("CMOS_DEFAULTS_LOADED         defaults loaded: CMOS held nothing the data store trusts "
                       "(expected on a first boot, on a fresh CMOS chip)"),
            std::string::npos)
      << first;
  std::string resume = test::runPeisimCommand(peisim::addBootCommand, "boot", {"--boot-mode", "s3", "--quiet"});
  EXPECT_EQ(resume.rfind("Boot ended: reset by the firmware (power cycle), after error code 0x0303800B "
                         "DXE_IPL_EC_S3_RESUME_FAILED (error | major): the S3 resume came back",
                         0),
            0u)
      << resume;
}

}  // namespace
