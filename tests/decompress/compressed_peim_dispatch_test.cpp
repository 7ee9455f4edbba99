// A PEIM stored inside a compression section: the dispatcher can load it
// only once permanent memory and the decompress PPI are there.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/debug_events.h"
#include "core/dispatcher.h"
#include "core/memory_services.h"
#include "decompress/decompress.h"
#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "image/ffs_file.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "image/volume.h"
#include "scenarios/demo_image.h"
#include "tests/support/core_harness.h"

namespace {

using image::Bytes;
using test::CoreHarness;

constexpr uint32_t kVolumeAddress = 0x54000000;
const EFI_GUID kPeimName = {0x7D000001u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

struct Case {
  uint8_t compression_type;
  bool te;  // a TE image instead of PE32
};

class CompressedPeim : public testing::TestWithParam<Case> {
 protected:
  CompressedPeim() : harness_(CoreHarness::Setup::kFirstEntry) {}

  // The provider module, alone in a compression section of the file.
  image::FfsFile compressedPeim() const {
    Bytes pe = image::readFile(*scenarios::sampleModuleDir() + "/ppi_provider.efi");
    Bytes inner =
        image::sectionStream({GetParam().te ? image::teSection(image::convertToTe(pe)) : image::pe32Section(pe)});
    image::SectionEncoder encoder = GetParam().compression_type == EFI_STANDARD_COMPRESSION
                                        ? image::compress::standardEncoder()
                                        : image::compress::lzmaEncoder();
    return {.name = kPeimName,
            .type = EFI_FV_FILETYPE_PEIM,
            .body = image::compressedSection(GetParam().compression_type, inner, encoder)};
  }

  // Dispatches the volume as the boot volume; true when the PEIM started.
  bool dispatchStartsThePeim() {
    image::Volume volume;
    volume.files.push_back(compressedPeim());
    Bytes bytes = image::buildVolume(volume, kVolumeAddress);
    std::memcpy(reinterpret_cast<void *>(uintptr_t{kVolumeAddress}), bytes.data(), bytes.size());
    PEI_CORE_PRIVATE *core = harness_.core();
    core->Fv[0].FvHeader = reinterpret_cast<EFI_PEI_FV_HANDLE>(uintptr_t{kVolumeAddress});
    board::BootReport report = harness_.board().runAsFirmware([&] { PeiDispatcher(harness_.handOff(), core); });
    for (const board::DebugEvent &event : report.debug_events) {
      if (event.event == PEI_DEBUG_EVENT_PEIM_STARTED) return true;
    }
    return false;
  }

  CoreHarness harness_;
};

TEST_P(CompressedPeim, IsNotFoundBeforeTheDecompressPpi) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  EXPECT_FALSE(dispatchStartsThePeim());
}

TEST_P(CompressedPeim, LoadsOnceTheDecompressPpiIsInstalled) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  ASSERT_EQ(PeiInstallPeiMemory(harness_.services(), board::kPermanentRamBase, 0x4000000), EFI_SUCCESS);
  // The move to memory itself is not part of this test.
  harness_.core()->SwitchPending = FALSE;
  ASSERT_EQ(DecompressInstallHook(nullptr, harness_.services()), EFI_SUCCESS);
  EXPECT_TRUE(dispatchStartsThePeim());
}

INSTANTIATE_TEST_SUITE_P(Kinds, CompressedPeim,
                         testing::Values(Case{EFI_STANDARD_COMPRESSION, false}, Case{EFI_CUSTOMIZED_COMPRESSION, false},
                                         Case{EFI_STANDARD_COMPRESSION, true}));

}  // namespace
