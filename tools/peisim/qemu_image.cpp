#include "tools/peisim/qemu_image.h"

#include <cstdlib>

#include "image/elf_to_pe32.h"
#include "image/flash.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "image/section.h"
#include "image/volume.h"
#include "nvram.h"
#include "peims/sample_guids.h"
#include "ppi/permanent_memory.h"
#include "qemu/q35_platform.h"

namespace peisim {

namespace {

const EFI_GUID kSamplePpi = SAMPLE_PPI_GUID;
const EFI_GUID kPermanentMemoryPpi = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

// The core's PE32 image, made from the linker's output, runs in place until
// it loads a relocated copy of itself at the switch to memory.
image::FfsFile coreFile(const std::string &machine_dir, std::vector<ModuleFile> &modules) {
  const std::string elf = machine_dir + "/pei_core.elf";
  image::Bytes pe = image::convertElfToPe32(image::readFile(elf));
  modules.push_back({SAMPLE_PEI_CORE_FILE_GUID, "PeiCore", elf, elf});
  return {.name = SAMPLE_PEI_CORE_FILE_GUID,
          .type = EFI_FV_FILETYPE_PEI_CORE,
          .body = image::sectionStream({image::pe32Section(pe), image::userInterfaceSection(u"PeiCore")}),
          .image_alignment = image::Pe32Options{}.section_alignment};
}

}  // namespace

std::optional<std::string> ia32BuildDir() {
  if (const char *dir = std::getenv("PEISIM_IA32_DIR"); dir != nullptr && *dir != '\0') return std::string(dir);
#ifdef PEI_IA32_BUILD_DIR
  return std::string(PEI_IA32_BUILD_DIR);
#else
  return std::nullopt;
#endif
}

QemuImage buildQemuImage(const std::string &ia32_dir) {
  const std::string samples = ia32_dir + "/peims";
  const std::string machine = ia32_dir + "/qemu";
  const std::string provided_depex = pushDepex(kSamplePpi);
  const std::string memory_depex = pushDepex(kPermanentMemoryPpi);
  QemuImage out;

  // In dispatch order: before memory the provider (which the memory PEIM
  // waits for) and a module that asks to be shadowed; after it, a module
  // loaded relocated from a compressed section and the machine's own; then
  // the DXE core.
  image::Volume boot;
  boot.name = image::parseGuid("6B4C2D1F-8F3E-4071-AB22-3D4E5F60711F");
  boot.length = Q35_BOOT_VOLUME_SIZE;
  boot.files.push_back(coreFile(machine, out.modules));
  const std::pair<DemoModule, const std::string &> modules[] = {
      {{SAMPLE_PROVIDER_FILE_GUID, "ppi_provider", "ProviderPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr}, samples},
      {{SAMPLE_SHADOW_FILE_GUID, "shadow", "ShadowPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr}, samples},
      {{kQ35MemoryInitFile, "q35_memory_init", "Q35MemoryInitPeim", EFI_FV_FILETYPE_PEIM, Form::kTe,
        provided_depex.c_str()},
       machine},
      {{SAMPLE_RELOCATION_FILE_GUID, "relocation", "RelocationPeim", EFI_FV_FILETYPE_PEIM, Form::kPe32,
        memory_depex.c_str(), image::VolumeCompression::kStandard},
       samples},
      {{kQ35PostMemoryFile, "q35_post_memory", "Q35PostMemoryPeim", EFI_FV_FILETYPE_PEIM, Form::kTe,
        memory_depex.c_str()},
       machine},
      {{kQ35DxeStubFile, "dxe_stub", "DxeStub", EFI_FV_FILETYPE_DXE_CORE, Form::kPe32, nullptr}, machine},
  };
  for (const auto &[module, dir] : modules) boot.files.push_back(moduleFile(module, dir, out.modules));

  image::FlashImage flash(Q35_FLASH_SIZE);
  flash.placeVolume(Q35_BOOT_VOLUME_BASE, boot);
  // The demo board's NVRAM store, both copies, where the firmware reads them.
  flash.place(NVRAM_MAIN_BASE, demoFlashRegion(NVRAM_MAIN_BASE, NVRAM_BACKUP_BASE + NVRAM_COPY_SIZE - NVRAM_MAIN_BASE));
  image::Bytes sec = image::readFile(machine + "/sec.bin");
  if (sec.size() != Q35_SEC_SIZE) {
    throw image::ImageError(machine + "/sec.bin holds " + std::to_string(sec.size()) + " bytes, not the " +
                            image::hexText(Q35_SEC_SIZE) + " of SEC's place at the top of flash");
  }
  flash.place(Q35_SEC_BASE, sec);
  out.flash = flash.bytes();
  return out;
}

}  // namespace peisim
