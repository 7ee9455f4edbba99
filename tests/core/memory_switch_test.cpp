// The switch to permanent memory in whole boots of small images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "core/debug_events.h"
#include "image/depex.h"
#include "image/flash.h"
#include "image/guid.h"
#include "image/pe_layout.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "image/volume.h"
#include "peims/sample_guids.h"
#include "scenarios/demo_image.h"
#include "tools/peisim/model/dispatch_log.h"

namespace {

using image::Bytes;

constexpr uint64_t kBootVolume = 0xFFF00000;

image::FfsFile teModule(const char *module, EFI_GUID name, const std::string &depex = "") {
  Bytes pe = image::executeInPlaceLayout(image::readFile(*scenarios::sampleModuleDir() + "/" + module + ".efi"));
  std::vector<Bytes> sections;
  if (!depex.empty()) sections.push_back(image::peiDepexSection(image::assembleDepex(depex)));
  sections.push_back(image::teSection(image::convertToTe(pe)));
  return {.name = name, .type = EFI_FV_FILETYPE_PEIM, .body = image::sectionStream(sections), .image_alignment = 64};
}

peisim::DispatchLog bootVolume(image::Volume volume) {
  image::FlashImage flash;
  volume.length = flash.top() - kBootVolume;
  flash.placeVolume(kBootVolume, volume);
  board::Board &board = board::Board::instance();
  board.loadFlash(flash.bytes());
  board::BootOptions options;
  options.boot_volume = static_cast<uint32_t>(kBootVolume);
  return peisim::decodeDispatchLog(board.boot(options).debug_events, {});
}

TEST(MemorySwitch, WithoutACoreFileTheRunningImageContinuesOnTheNewStack) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  image::Volume volume;
  volume.files.push_back(teModule("memory_init", EFI_GUID SAMPLE_MEMORY_FILE_GUID));
  volume.files.push_back(teModule("ppi_provider", EFI_GUID SAMPLE_PROVIDER_FILE_GUID));
  peisim::DispatchLog log = bootVolume(volume);

  ASSERT_TRUE(log.memory_switch.has_value());
  EXPECT_FALSE(log.memory_switch->loaded_copy);
  EXPECT_EQ(log.memory_switch->core_file, 0u);
  EXPECT_NE(log.memory_switch->core_entry, 0u);
  ASSERT_EQ(log.starts.size(), 2u);
  EXPECT_FALSE(log.starts[1].in_place) << "the PEIM after the switch is loaded into memory";
  EXPECT_TRUE(log.ended);
}

TEST(MemorySwitch, APeimThatRegistersAfterMemoryIsStartedAgainAtOnce) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  image::Volume volume;
  volume.files.push_back(teModule("memory_init", EFI_GUID SAMPLE_MEMORY_FILE_GUID));
  volume.files.push_back(teModule("shadow", EFI_GUID SAMPLE_SHADOW_FILE_GUID));
  peisim::DispatchLog log = bootVolume(volume);
  ASSERT_EQ(log.starts.size(), 3u);
  EXPECT_EQ(log.starts[1].kind, "dispatch");
  EXPECT_EQ(log.starts[2].kind, "shadow-now");
  EXPECT_EQ(log.starts[1].entry, log.starts[2].entry) << "the same copy's entry point, called again";
}

}  // namespace
