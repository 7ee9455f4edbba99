// `peisim build` of the demo board's manifest: the image the demo boot uses,
// byte for byte once its modules are linked, and an outline of its volumes
// and files that holds what the firmware relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "image/bytes.h"
#include "image/flash.h"
#include "image/guid.h"
#include "image/reader.h"
#include "scenarios/demo_image.h"
#include "scenarios/manifest_image.h"
#include "scenarios/module_link.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/model/firmware_decoder.h"

namespace {

// Declared ahead because the two functions call each other: a volume lists the sections of its
// files, and a section may hold further volumes. Both append to the same string, and the growing
// indent alone shows the depth.
void outlineSections(const std::vector<image::SectionInfo> &sections, const std::string &indent, std::string &out);

// Pad files and the zero-filled RAW sections that align images depend on
// the modules' sizes, as do nested volumes' lengths: the outline leaves them out.
void outlineVolume(const image::VolumeInfo &volume, const std::string &indent, std::string &out) {
  out += indent + "volume " + (volume.name ? image::formatGuid(*volume.name) : "unnamed");
  // An empty indent marks a volume found directly in the flash, whose length is fixed by the
  // layout. A nested volume is called with an indent and so prints no length.
  if (indent.empty()) out += " length " + std::to_string(volume.length);
  out += "\n";
  for (const image::FileInfo &file : volume.files) {
    if (file.type == EFI_FV_FILETYPE_FFS_PAD) continue;
    out += indent + "  " + image::fileTypeName(file.type) + " " + image::formatGuid(file.name) + "\n";
    // Files are indented by two and their sections by four, so a section always lies one step
    // inside its file.
    outlineSections(file.sections, indent + "    ", out);
  }
}

// Section kinds with the text of UI and depex sections, encapsulations
// expanded; image bytes are left out, so the outline holds whatever the
// compiler makes of the modules.
void outlineSections(const std::vector<image::SectionInfo> &sections, const std::string &indent, std::string &out) {
  for (const image::SectionInfo &section : sections) {
    // True for a section without data as well, so an empty RAW section is left out just like zero
    // padding.
    const bool zeros = std::all_of(section.data.begin(), section.data.end(), [](uint8_t byte) { return byte == 0; });
    if (section.type == EFI_SECTION_RAW && zeros) continue;
    out += indent + image::sectionTypeName(section.type);
    // A RAW section whose size is a multiple of 16 is printed as a list of GUIDs, which shows the
    // a priori list in its order: 48 bytes give three. The type and size are the only test, so
    // other RAW data of such a size would be printed as GUIDs too; any other size prints the type
    // alone.
    if (section.type == EFI_SECTION_RAW && section.data.size() % sizeof(EFI_GUID) == 0) {
      for (size_t at = 0; at < section.data.size(); at += sizeof(EFI_GUID)) {
        out += " " + image::formatGuid(image::loadGuid(section.data.data() + at));
      }
    }
    // Type 0 adds nothing to the line, so a section without compression looks the same as one to
    // which the field does not apply.
    if (section.compression_type != 0) out += " type " + std::to_string(section.compression_type);
    if (!section.text.empty()) out += " " + section.text;
    out += "\n";
    // Children and nested volumes go one step deeper than the section that holds them. This is how
    // a compressed section shows its contents, as in a COMPRESSION line with PE32 below it.
    outlineSections(section.children, indent + "  ", out);
    for (const image::VolumeInfo &volume : section.volumes) outlineVolume(volume, indent + "  ", out);
  }
}

// Gives one line per top-level volume, headed by its address, with its files and sections below.
// The text holds no image bytes, so it changes with the structure of the flash and not with the
// code of a module.
std::string outline(const image::Bytes &flash) {
  std::string out;
  for (const image::VolumeInfo &volume : image::findVolumes(flash, peisim::firmwareReadOptions())) {
    // Eight hex digits, a space and the terminator take 10 of the 16 bytes. The address counts
    // back from the top of flash, so a volume that starts 0x100000 bytes before the end of the
    // image prints as FFF00000.
    char address[16];
    std::snprintf(address, sizeof(address), "%08llX ",
                  static_cast<unsigned long long>(image::kFlashTop - flash.size() + volume.offset));
    out += address;
    outlineVolume(volume, "", out);
  }
  return out;
}

// Runs the command as a separate program and compares its file with the image composed in this
// process, so the command line and the library must agree on each byte.
TEST(DemoManifest, BuildWritesTheImageTheDemoBootUses) {
  const std::string path = test::uniqueTempPath("demo.bin");
  test::ProgramRun run = test::runProgram(PEISIM_PATH, "build " + scenarios::demoManifestPath() + " -o " + path);
  // Stops here when the command fails and shows its output, since there may then be no file to
  // read.
  ASSERT_EQ(run.status, 0) << run.output;
  image::Bytes built = image::readFile(path);
  std::filesystem::remove(path);
  const image::Bytes demo = scenarios::buildDemoImage(*scenarios::sampleModuleDir()).flash;
  // Checked before linking: if the two images were equal already, the comparison at the end would
  // show nothing about the linking step.
  EXPECT_NE(built, demo) << "a written image carries no links to one program";
  // Changes the image in place, which is why built is not const and why the order of the two
  // comparisons matters.
  scenarios::linkModules(built);
  EXPECT_EQ(built, demo);
}

// The built-in composition the manifest replaced gave this outline (and
// the same bytes): volumes where the layout table says, files in dispatch
// order with their forms, depex, compression and nested volumes.
TEST(DemoManifest, OutlineOfItsVolumesAndFiles) {
  const image::Bytes demo = scenarios::buildDemoImage(*scenarios::sampleModuleDir()).flash;
  // The expected text must match to the last newline. A module that is added, renamed, moved or
  // given another depex or section form needs its lines changed here; one whose code merely grows
  // does not, as long as its volume keeps its place and length. The addresses and lengths can be
  // checked against each other: FFA00000 plus 131072, or 0x20000, is FFA20000, and FFF00000 plus
  // 1048576 ends at 4 GiB. The three GUIDs in the first FREEFORM file name SecurityPeim,
  // ProviderPeim and BootModePeim, which lie further down in the same volume.
  EXPECT_EQ(outline(demo), R"(FFA00000 volume unnamed length 131072
  RAW C1EE8836-E965-4755-A5A1-BEA9299C8972
FFA20000 volume unnamed length 131072
  RAW C1EE8836-E965-4755-A5A1-BEA9299C8972
FFE80000 volume 6B4C2D47-8F3E-4071-AB22-3D4E5F607147 length 65536
  PEIM 6B4C2D40-8F3E-4071-AB22-3D4E5F607140
    TE
    USER_INTERFACE PreMemoryVolumeProbe
FFE90000 volume 6B4C2D46-8F3E-4071-AB22-3D4E5F607146 length 65536
  PEIM 6B4C2D42-8F3E-4071-AB22-3D4E5F607142
    TE
    USER_INTERFACE CopiedVolumeProbe
FFEA0000 volume 6B4C2D45-8F3E-4071-AB22-3D4E5F607145 length 131072
  PEIM 6B4C2D41-8F3E-4071-AB22-3D4E5F607141
    TE
    USER_INTERFACE PostMemoryVolumeProbe
FFEC0000 volume 6B4C2D44-8F3E-4071-AB22-3D4E5F607144 length 262144
  FIRMWARE_VOLUME_IMAGE 6B4C2D43-8F3E-4071-AB22-3D4E5F607143
    COMPRESSION type 2
      FIRMWARE_VOLUME_IMAGE
        volume 6B4C2D4F-8F3E-4071-AB22-3D4E5F60714F
          DXE_CORE 6B4C2D20-8F3E-4071-AB22-3D4E5F607120
            PE32
            USER_INTERFACE DxeCore
FFF00000 volume 6B4C2D0F-8F3E-4071-AB22-3D4E5F60710F length 1048576
  PEI_CORE 6B4C2D00-8F3E-4071-AB22-3D4E5F607100
    PE32
    USER_INTERFACE PeiCore
  FREEFORM 1B45CC0A-156A-428A-AF62-49864DA0E6E6
    RAW 6B4C2D01-8F3E-4071-AB22-3D4E5F607101 6B4C2D02-8F3E-4071-AB22-3D4E5F607102 6B4C2D26-8F3E-4071-AB22-3D4E5F607126
  FREEFORM 0DCA793A-EA96-42D8-BD7B-DC7F684E38C1
    FREEFORM_SUBTYPE_GUID
  PEIM 6B4C2D03-8F3E-4071-AB22-3D4E5F607103
    PEI_DEPEX PUSH 5A3B1C02-7E2D-4F60-9A11-2C3D4E5F6002 END
    TE
    USER_INTERFACE ConsumerPeim
  PEIM 6B4C2D04-8F3E-4071-AB22-3D4E5F607104
    TE
    USER_INTERFACE DeferredPeim
  PEIM 6B4C2D05-8F3E-4071-AB22-3D4E5F607105
    TE
    USER_INTERFACE ShadowPeim
  PEIM 6B4C2D06-8F3E-4071-AB22-3D4E5F607106
    PE32
    USER_INTERFACE CallbackHobPeim
  PEIM 6B4C2D07-8F3E-4071-AB22-3D4E5F607107
    PEI_DEPEX PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001 END
    TE
    USER_INTERFACE MemoryInitPeim
  PEIM 6B4C2D08-8F3E-4071-AB22-3D4E5F607108
    PEI_DEPEX PUSH F894643D-C449-42D1-8EA8-85BDD8C65BDE END
    COMPRESSION type 1
      PE32
    USER_INTERFACE RelocationPeim
  PEIM 6B4C2D09-8F3E-4071-AB22-3D4E5F607109
    TE
    USER_INTERFACE VolumeAnnouncerPeim
    FIRMWARE_VOLUME_IMAGE
      volume 6B4C2D10-8F3E-4071-AB22-3D4E5F607110
        PEIM 6B4C2D0A-8F3E-4071-AB22-3D4E5F60710A
          PE32
          USER_INTERFACE LatePeim
        PEIM 6B4C2D0B-8F3E-4071-AB22-3D4E5F60710B
          PEI_DEPEX PUSH 5A3B1C0F-7E2D-4F60-9A11-2C3D4E5F600F END
          TE
          USER_INTERFACE NeverPeim
  PEIM 6B4C2D01-8F3E-4071-AB22-3D4E5F607101
    TE
    USER_INTERFACE SecurityPeim
  PEIM 6B4C2D02-8F3E-4071-AB22-3D4E5F607102
    TE
    USER_INTERFACE ProviderPeim
  PEIM 6B4C2D26-8F3E-4071-AB22-3D4E5F607126
    TE
    USER_INTERFACE BootModePeim
  PEIM 6B4C2D21-8F3E-4071-AB22-3D4E5F607121
    TE
    USER_INTERFACE CpuHobPeim
  PEIM 6B4C2D22-8F3E-4071-AB22-3D4E5F607122
    TE
    USER_INTERFACE StallPeim
  PEIM 6B4C2D23-8F3E-4071-AB22-3D4E5F607123
    TE
    USER_INTERFACE ResetPeim
  PEIM 6B4C2D24-8F3E-4071-AB22-3D4E5F607124
    TE
    USER_INTERFACE S3ResumePeim
  PEIM 6B4C2D25-8F3E-4071-AB22-3D4E5F607125
    PEI_DEPEX PUSH 17EE496A-D8E4-4B9A-94D1-CE8272300850 END
    TE
    USER_INTERFACE RecoveryPeim
)");
}

}  // namespace
