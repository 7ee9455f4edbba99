// The ia32 build's records against their 32-bit layouts, read from what that
// build made: the layout table it compiled, and the services table, the
// descriptors and the CPU I/O PPI in the PEI core image.
#include <elf.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "image/byte_order.h"
#include "image/elf_reader.h"
#include "image/elf_to_pe32.h"
#include "image/image_rebase.h"
#include "image/pe_reader.h"
#include "pei_services.h"
#include "scenarios/manifest_image.h"

namespace {

using image::Bytes;

std::string ia32Product(const std::string &name) {
  std::optional<std::string> dir = scenarios::ia32BuildDir();
  if (!dir) throw std::runtime_error("built without the ia32 build");
  return *dir + "/qemu/" + name;
}

// The sizes ("Record") and offsets ("Record.Field") the PI interfaces and
// the firmware's own records give on IA-32: pointers and UINTN of 4 bytes,
// 64-bit fields naturally aligned. The volume-info PPI's 32 bytes and its
// descriptor's 12 make the 44-byte pool block of a published volume.
const std::map<std::string, uint32_t> kIa32Layouts = {
    {"EFI_PEI_SERVICES", 120},
    {"EFI_PEI_SERVICES.InstallPpi", 24},
    {"EFI_PEI_SERVICES.CpuIo", 96},
    {"EFI_PEI_SERVICES.PciCfg", 100},
    {"EFI_PEI_SERVICES.RegisterForShadow", 116},
    {"EFI_PEI_PPI_DESCRIPTOR", 12},
    {"EFI_PEI_PPI_DESCRIPTOR.Ppi", 8},
    {"EFI_PEI_NOTIFY_DESCRIPTOR", 12},
    {"EFI_PEI_NOTIFY_DESCRIPTOR.Notify", 8},
    {"EFI_SEC_PEI_HAND_OFF", 36},
    {"EFI_SEC_PEI_HAND_OFF.BootFirmwareVolumeBase", 4},
    {"EFI_SEC_PEI_HAND_OFF.PeiTemporaryRamBase", 20},
    {"EFI_SEC_PEI_HAND_OFF.PeiTemporaryRamSize", 24},
    {"EFI_SEC_PEI_HAND_OFF.StackSize", 32},
    {"EFI_FV_FILE_INFO", 32},
    {"EFI_FV_FILE_INFO.Buffer", 24},
    {"EFI_FV_FILE_INFO.BufferSize", 28},
    {"EFI_FV_INFO", 48},
    {"EFI_FV_INFO.FvStart", 36},
    {"EFI_FV_INFO.FvSize", 40},
    {"LOADED_IMAGE_PPI", 24},
    {"LOADED_IMAGE_PPI.FileHandle", 16},
    {"EFI_PEI_FIRMWARE_VOLUME_INFO_PPI", 32},
    {"EFI_PEI_FIRMWARE_VOLUME_INFO_PPI.FvInfoSize", 20},
    {"EFI_PEI_FIRMWARE_VOLUME_INFO_PPI.ParentFileName", 28},
    {"EFI_PEI_CPU_IO_PPI", 80},
    {"EFI_PEI_CPU_IO_PPI.IoRead8", 16},
    {"EFI_PEI_CPU_IO_PPI.MemWrite64", 76},
    {"EFI_PEI_PCI_CFG2_PPI", 16},
    {"EFI_PEI_PCI_CFG2_PPI.Segment", 12},
    {"EFI_PEI_LOAD_FILE_PPI", 4},
    {"EFI_DXE_IPL_PPI", 4},
    {"IA32_DESCRIPTOR", 6},
    {"IA32_DESCRIPTOR.Base", 2},
    {"EFI_HOB_HANDOFF_INFO_TABLE", 56},
    {"EFI_HOB_HANDOFF_INFO_TABLE.EfiMemoryTop", 16},
    {"EFI_HOB_HANDOFF_INFO_TABLE.EfiEndOfHobList", 48},
    {"EFI_HOB_MEMORY_ALLOCATION", 48},
    {"EFI_HOB_MEMORY_ALLOCATION.AllocDescriptor.MemoryBaseAddress", 24},
    {"EFI_HOB_MEMORY_ALLOCATION.AllocDescriptor.MemoryType", 40},
    {"EFI_HOB_MEMORY_ALLOCATION_MODULE", 72},
    {"EFI_HOB_MEMORY_ALLOCATION_MODULE.ModuleName", 48},
    {"EFI_HOB_MEMORY_ALLOCATION_MODULE.EntryPoint", 64},
    {"EFI_HOB_RESOURCE_DESCRIPTOR", 48},
    {"EFI_HOB_RESOURCE_DESCRIPTOR.PhysicalStart", 32},
    {"EFI_HOB_FIRMWARE_VOLUME", 24},
    {"EFI_HOB_CPU", 16},
    {"EFI_HOB_CPU.SizeOfMemorySpace", 8},
    {"EFI_HOB_GUID_TYPE", 24},
    {"POST_MEMORY_CALLBACK_HOB", 12},
};

TEST(Ia32RecordLayouts, MatchTheirThirtyTwoBitLayouts) {
  const Bytes file = image::readFile(ia32Product("record_layouts.elf"));
  image::ElfFile elf(file);
  std::optional<image::ElfSymbol> table = elf.findSymbol("gRecordLayouts");
  ASSERT_TRUE(table.has_value());
  image::ByteView entries = elf.symbolBytes(*table);
  constexpr size_t kNameSize = 64;
  constexpr size_t kEntrySize = kNameSize + sizeof(uint32_t);
  ASSERT_EQ(entries.size() % kEntrySize, 0u);
  std::map<std::string, uint32_t> built;
  for (size_t at = 0; at < entries.size(); at += kEntrySize) {
    const char *name = reinterpret_cast<const char *>(entries.data() + at);
    built[std::string(name, strnlen(name, kNameSize))] = image::loadLe<uint32_t>(entries.data() + at + kNameSize);
  }
  EXPECT_EQ(built, kIa32Layouts);
}

class Ia32CoreImage : public testing::Test {
 protected:
  Ia32CoreImage() : bytes_(image::readFile(ia32Product("pei_core.elf"))), elf_(bytes_) {}

  image::ElfSymbol symbol(const std::string &name) const {
    std::optional<image::ElfSymbol> found = elf_.findSymbol(name);
    if (!found) throw std::runtime_error("the PEI core image has no symbol " + name);
    return *found;
  }

  Bytes bytes_;
  image::ElfFile elf_;
};

// The template the core copies into its record: the IA-32 header, 22
// service slots that the base relocations move with the image, and the two
// slots the hook lists fill in left empty.
TEST_F(Ia32CoreImage, ServicesTemplateHasTheIa32HeaderAndRelocatedSlots) {
  image::ElfSymbol table = symbol("gPeiServicesTemplate");
  ASSERT_EQ(table.size, 120u);
  image::ByteView bytes = elf_.symbolBytes(table);
  auto header = image::loadLe<EFI_TABLE_HEADER>(bytes.data());
  EXPECT_EQ(header.Signature, PEI_SERVICES_SIGNATURE);
  EXPECT_EQ(header.Revision, PEI_SERVICES_REVISION);
  EXPECT_EQ(header.HeaderSize, 120u);

  std::set<uint32_t> relocated;
  for (const image::ElfRelocation &relocation : elf_.loadedRelocations()) relocated.insert(relocation.offset);
  for (uint32_t slot = 0; slot < 24; ++slot) {
    uint32_t offset = sizeof(EFI_TABLE_HEADER) + 4 * slot;
    uint32_t value = image::loadLe<uint32_t>(bytes.data() + offset);
    const bool filled_by_hooks = offset == 96 || offset == 100;  // CpuIo, PciCfg
    EXPECT_EQ(value == 0, filled_by_hooks) << "slot " << slot;
    EXPECT_EQ(relocated.count(table.value + offset) == 1, !filled_by_hooks) << "slot " << slot;
  }
  EXPECT_EQ(symbol("gPeiLoadFileDescriptor").size, 12u);
  EXPECT_EQ(symbol("gPeiImageLoader").size, 16u);
  EXPECT_EQ(symbol("gCpuIoPpi").size, 80u);
}

// Rebased to where it runs in flash, the PE32 image made for the PEI_CORE
// file names its services there: the copy loaded at the switch to memory is
// moved the same way.
TEST_F(Ia32CoreImage, Pe32ImageMovesItsServicesWithIt) {
  Bytes pe = image::convertElfToPe32(bytes_);
  EXPECT_EQ(image::parsePeImage(pe).entry_rva, symbol("PeiCoreEntryPoint").value);
  constexpr uint32_t kBase = 0xFFF00400;
  image::rebaseImage(pe, kBase);
  const uint32_t slot = symbol("gPeiServicesTemplate").value + sizeof(EFI_TABLE_HEADER);
  EXPECT_EQ(image::loadLe<uint32_t>(pe.data() + slot), kBase + symbol("PeiInstallPpi").value);
}

}  // namespace
