// Input that cannot work ends in failure, never in success: the command
// exits with a non-zero status and a message that names the user's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image/bytes.h"
#include "image/flash.h"
#include "image/guid.h"
#include "image/section.h"
#include "image/volume.h"
#include "pi_firmware_volume.h"
#include "scenarios/demo_image.h"
#include "scenarios/manifest_image.h"
#include "tests/support/peisim_command.h"

namespace {

// A status of 0 does not mean success here: it stands for any non-zero status, for errors whose
// exit code the argument parser picks.
struct Case {
  const char *what;
  std::string arguments;  // of peisim
  int status;
  std::string message;  // a part of what it says on standard error
};

TEST(BadInput, EndsInFailureNamingTheFile) {
  std::optional<std::string> modules = scenarios::sampleModuleDir();
  ASSERT_TRUE(modules.has_value());
  const std::string dir = test::uniqueTempPath("bad-input");
  std::filesystem::create_directories(dir);
  // The demo image with its top cut off, where the boot volume lies.
  image::Bytes demo = scenarios::buildDemoImage(*modules).flash;
  // The file is mapped to end at 4 GiB, so cutting its top moves everything up. 6000000 bytes are
  // 0x5B8D80 and start at 0xFFA47280; the boot volume at offset 0x500000 then shows up at
  // 0xFFF47280, with 0xB8D80 of its 0x100000 bytes left.
  image::writeFile(dir + "/trunc.bin", image::Bytes(demo.begin(), demo.begin() + 6000000));
  // A volume of one PEIM and no PEI_CORE file, and a part with no volume.
  image::FlashImage peims(0x10000);
  // A part of 0x10000 bytes has its base at 0xFFFF0000, the address the message is expected to
  // offer for --boot-volume.
  peims.placeVolume(peims.base(),
                    image::Volume{.files = {{.name = image::parseGuid("0C0FFEE0-1111-2222-3333-444455556666"),
                                             .type = EFI_FV_FILETYPE_PEIM,
                                             .body = image::rawSection({1})}}});
  image::writeFile(dir + "/no-core.bin", peims.bytes());
  image::writeFile(dir + "/blank.bin", image::Bytes(0x10000, 0xFF));
  // The image boards/q35.toml describes: ia32 modules, which the board cannot run.
  image::writeFile(dir + "/q35.bin", scenarios::composeManifestFile(scenarios::q35ManifestPath(), false).flash);
  // The scenario itself is well formed, so the failure has to come from the image it is run on.
  std::ofstream(dir + "/one.toml") << "name = \"one boot\"\n[[boot]]\nname = \"the boot\"\n";
  // Ends in the middle of the suggested command. The boot cases add the user's own path and the
  // closing backquote; the cmos and scenario cases check only up to here.
  const std::string for_qemu =
      " is for QEMU's q35 machine: its PEI core is an ia32 image, and the emulated board runs "
      "x64 modules only; boot it with `peisim qemu ";
  std::ofstream(dir + "/empty.toml") << "";
  // This volume is described but holds no files, so it gets past the check for an empty manifest
  // and fails on the missing PEI_CORE file.
  std::ofstream(dir + "/no-core.toml") << "[[volume]]\naddress = 0xFFFF0000\nsize = 0x10000\n";

  // The same cut image appears three times because listing it, searching it for a boot volume and
  // naming that volume by address each give a different message.
  const Case cases[] = {
      {"a listing of a cut volume", "fv " + dir + "/trunc.bin", 1,
       dir + "/trunc.bin: the volume at 0xFFF47280: FvLength 0x100000 runs past"},
      {"a boot of a cut boot volume", "boot " + dir + "/trunc.bin", 1,
       dir + "/trunc.bin: the volume at 0xFFF47280 that holds the PEI_CORE file is broken: FvLength 0x100000 runs "
             "past"},
      {"a boot of a cut boot volume named", "boot " + dir + "/trunc.bin --boot-volume 0xFFF47280", 1,
       dir + "/trunc.bin: the boot volume at 0xFFF47280 is cut short"},
      {"a boot without a core, which another volume may take", "boot " + dir + "/no-core.bin", 1,
       dir + "/no-core.bin: no volume of the flash image holds a PEI_CORE file; to boot one that holds PEIMs, give "
             "--boot-volume with its address: 0xFFFF0000"},
      {"a boot of nothing", "boot " + dir + "/blank.bin", 1, dir + "/blank.bin: no volume of the flash image holds"},
      {"a boot of the image for QEMU", "boot " + dir + "/q35.bin", 1, dir + "/q35.bin" + for_qemu + dir + "/q35.bin`"},
      {"a boot of the manifest for QEMU", "boot " + scenarios::q35ManifestPath(), 1,
       scenarios::q35ManifestPath() + for_qemu + scenarios::q35ManifestPath() + "`"},
      {"boots in a row of the image for QEMU", "cmos --boots 2 " + dir + "/q35.bin", 1, dir + "/q35.bin" + for_qemu},
      {"a scenario on the image for QEMU", "scenario " + dir + "/one.toml " + dir + "/q35.bin", 1,
       dir + "/q35.bin" + for_qemu},
      {"an empty manifest", "build " + dir + "/empty.toml -o " + dir + "/out.bin", 1,
       dir + "/empty.toml: the manifest describes no volume"},
      {"a manifest without a boot volume", "build " + dir + "/no-core.toml -o " + dir + "/out.bin", 1,
       dir + "/no-core.toml: no volume holds the PEI_CORE file"},
      {"an image written where it cannot go", "build " + scenarios::demoManifestPath() + " -o " + dir + "/none/out.bin",
       1, "cannot write " + dir + "/none/out.bin: "},
      {"a CMOS file saved where it cannot go", "boot --quiet --cmos " + dir + "/none/chip.cmos", 1,
       "--cmos: cannot write " + dir + "/none/chip.cmos: "},
      {"a folder of debug files that is not there", "boot --symbols " + dir + "/none", 0, dir + "/none"},
      {"a break at nothing the boot starts", "boot --quiet --break NoSuchPeim", 1, "--break NoSuchPeim"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The shell joins standard error to the output that is searched. The arguments stand inside
    // single quotes, so no case may contain one.
    test::ProgramRun run = test::runProgram("sh", "-c '" + std::string(PEISIM_PATH) + " " + c.arguments + " 2>&1'");
    // A crash also ends without success, so the command has to exit by itself for its status to
    // count as a refusal.
    EXPECT_EQ(run.signal, 0);
    if (c.status != 0) {
      EXPECT_EQ(run.status, c.status) << run.output;
    } else {
      EXPECT_NE(run.status, 0) << run.output;  // bad arguments, as CLI11 reports them
    }
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // Both refused manifests name this output, so one check after the loop covers them.
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.bin")) << "nothing is written for a manifest refused";
  std::filesystem::remove_all(dir);
}

}  // namespace
