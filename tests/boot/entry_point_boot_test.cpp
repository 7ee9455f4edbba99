// Boots of images whose entry point lies in a data section: the loader
// refuses them, whether they would run in place before memory or from a
// copy after it, the dispatch log names the refusal, and the boot goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "image/byte_order.h"
#include "image/flash.h"
#include "image/pe_reader.h"
#include "image/reader.h"
#include "pe_image.h"
#include "peims/sample_guids.h"
#include "ppi/permanent_memory.h"
#include "scenarios/demo_image.h"
#include "tools/peisim/model/dispatch_log.h"

namespace {

constexpr uint64_t kBootVolume = 0xFFF00000;
// The three PEIMs named below are all built from the same "idle" module, so each file needs a GUID
// of its own to be told apart in the volume.
constexpr EFI_GUID kBeforeMemory = {0x6B4C2D70, 0x8F3E, 0x4071, {0xAB, 0x22, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x70}};
constexpr EFI_GUID kAfterMemory = {0x6B4C2D71, 0x8F3E, 0x4071, {0xAB, 0x22, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x71}};
constexpr EFI_GUID kControl = {0x6B4C2D72, 0x8F3E, 0x4071, {0xAB, 0x22, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x72}};

// Points the image's entry at the start of its first section that holds no
// code (its constant or initialised data), as a damaged header would.
void moveEntryIntoData(image::FfsFile &file) {
  for (const image::SectionInfo &section : image::readSections(file.body)) {
    // A file body may also hold sections without an image, such as the depex of the PEIM that
    // waits for memory; these are skipped.
    if (section.type != EFI_SECTION_TE && section.type != EFI_SECTION_PE32) continue;
    // Offset of the image within the file body, past the section header. The parser sees a view
    // that starts here, so the offsets it yields are relative to the image and this one is added
    // back for the write.
    const size_t at = section.offset + sizeof(EFI_COMMON_SECTION_HEADER);
    image::PeImage pe = image::parsePeImage(image::ByteView(file.body).subspan(at, section.data.size()));
    for (const image::PeSection &candidate : pe.sections) {
      // Either flag marks a section as code. The first section with neither is taken, in the order
      // of the section table.
      if (candidate.characteristics & (EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE)) continue;
      // A TE image has one short header with the entry point at a fixed place; a PE32 image keeps
      // it in the optional header, whose position varies with what precedes it.
      const size_t field = pe.is_te
                               ? offsetof(EFI_TE_IMAGE_HEADER, AddressOfEntryPoint)
                               : pe.optional_header_offset + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint);
      // Both values are relative to the same image base, so the section's address can be stored as
      // the entry point without conversion, in TE images too.
      image::storeLe<uint32_t>(file.body.data() + at + field, candidate.virtual_address);
      return;
    }
  }
  // FAIL returns from the function it stands in, which is why this helper returns void and patches
  // the file through a reference.
  FAIL() << "no image with a data section";
}

struct RefusalBoot {
  board::BootReport report;
  peisim::DispatchLog log;
};

// Builds a volume in the order core, in-place case, copied case, control, memory PEIM, and boots
// it. The first refusal is met before memory exists; the second file's depex holds it back until
// the permanent memory PPI is installed. The function returns a value, so a missing module
// directory is thrown and not asserted.
RefusalBoot bootWithEntriesInData() {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  if (!dir) throw std::runtime_error("built without the sample modules");
  std::vector<image::ModuleFile> modules;
  // Kept in a local because the module description below takes just the pointer from c_str().
  const std::string after_memory = scenarios::pushDepex(EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID);
  image::FfsFile before = scenarios::moduleFile(
      {kBeforeMemory, "idle", "DataEntryInPlace", EFI_FV_FILETYPE_PEIM, scenarios::Form::kTe, nullptr}, *dir, modules);
  image::FfsFile after = scenarios::moduleFile(
      {kAfterMemory, "idle", "DataEntryCopied", EFI_FV_FILETYPE_PEIM, scenarios::Form::kPe32, after_memory.c_str()},
      *dir, modules);
  // The file list below copies both files into the volume, so the entry points have to be moved
  // first.
  moveEntryIntoData(before);
  moveEntryIntoData(after);
  image::Volume volume;
  volume.files = {
      scenarios::moduleFile({SAMPLE_PEI_CORE_FILE_GUID, "pei_core_stub", "PeiCore", EFI_FV_FILETYPE_PEI_CORE,
                             scenarios::Form::kPe32, nullptr},
                            *dir, modules),
      before,
      after,
      scenarios::moduleFile({kControl, "idle", "Control", EFI_FV_FILETYPE_PEIM, scenarios::Form::kTe, nullptr}, *dir,
                            modules),
      scenarios::moduleFile({SAMPLE_MEMORY_FILE_GUID, "memory_init", "MemoryInitPeim", EFI_FV_FILETYPE_PEIM,
                             scenarios::Form::kTe, nullptr},
                            *dir, modules),
  };
  image::FlashImage flash;
  flash.placeVolume(kBootVolume, volume);
  board::Board &board = board::Board::instance();
  board.loadFlash(flash.bytes());
  board::BootOptions options;
  options.boot_volume = static_cast<uint32_t>(kBootVolume);
  RefusalBoot boot;
  boot.report = board.boot(options);
  boot.log = peisim::decodeDispatchLog(boot.report.debug_events, modules);
  return boot;
}

TEST(EntryPointBoot, AnEntryPointInDataIsRefusedInPlaceAndCopiedAlike) {
  RefusalBoot boot = bootWithEntriesInData();
  EXPECT_FALSE(boot.report.fault.has_value()) << "nothing ran data";
  ASSERT_TRUE(boot.log.memory_switch.has_value());
  for (const peisim::PeimStart &start : boot.log.starts) {
    // rfind with position 0 is a prefix test: it gives 0 for "DataEntryCopied" and npos for
    // "Control".
    EXPECT_NE(start.peim.name.rfind("DataEntry", 0), 0u) << start.peim.name << " was started";
  }
  bool control = false;
  // The control has no depex and an unpatched header, so its start ties the two refusals to the
  // moved entry point and not to the module itself.
  for (const peisim::PeimStart &start : boot.log.starts) control |= start.peim.name == "Control";
  EXPECT_TRUE(control) << "the same module with its own entry point runs";

  std::vector<std::string> refused;
  for (const peisim::NotStarted &peim : boot.log.never_started) {
    if (peim.peim.name.rfind("DataEntry", 0) != 0) continue;
    refused.push_back(peim.peim.name);
    EXPECT_EQ(peim.reason, "entry point outside code");
    EXPECT_EQ(peim.loader_status, EFI_LOAD_ERROR);
    EXPECT_NE(peim.refused_entry, 0u);
  }
  // Comparing the whole list also makes sure the loop above checked something: had either PEIM
  // been missing from the log, its expectations would have been skipped silently.
  EXPECT_EQ(refused, (std::vector<std::string>{"DataEntryInPlace", "DataEntryCopied"}));
}

}  // namespace
