#include "tools/peisim/demo_image.h"

#include <cstdlib>
#include <cstring>

#include "core/pei_main.h"
#include "image/compress/standard_encoder.h"
#include "image/depex.h"
#include "image/dvar/demo_dvar.h"
#include "image/dvar/dvar_copies.h"
#include "image/dvar/dvar_log.h"
#include "image/ffs_file.h"
#include "image/flash_layout.h"
#include "image/flash_layout_file.h"
#include "image/guid.h"
#include "image/nvram/demo_nvram.h"
#include "image/pe_layout.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "image/volume.h"
#include "image/volume_image.h"
#include "nvram.h"
#include "peims/sample_guids.h"
#include "platform/primitives.h"
#include "ppi/boot_in_recovery_mode.h"
#include "ppi/permanent_memory.h"

namespace peisim {

namespace {

// Images that run in place get their sections aligned in flash like in memory.
constexpr uint32_t kInPlaceAlignment = 64;

const EFI_GUID kSamplePpi = SAMPLE_PPI_GUID;
const EFI_GUID kLatePpi = SAMPLE_LATE_PPI_GUID;
const EFI_GUID kMissingPpi = SAMPLE_MISSING_PPI_GUID;
const EFI_GUID kPermanentMemoryPpi = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
const EFI_GUID kRecoveryModePpi = EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID;

const EFI_GUID kCompressedModule = SAMPLE_RELOCATION_FILE_GUID;

std::string moduleImage(const std::string &dir, const char *module) { return dir + "/" + module + ".efi"; }
std::string moduleDebug(const std::string &dir, const char *module) { return dir + "/" + module + ".debug.efi"; }

}  // namespace

std::string pushDepex(const EFI_GUID &guid) { return "PUSH " + image::formatGuid(guid) + " END"; }

image::FfsFile moduleFile(const DemoModule &module, const std::string &dir, std::vector<ModuleFile> &modules,
                          std::vector<image::Bytes> extra_sections) {
  image::Bytes pe = image::readFile(moduleImage(dir, module.module));
  linkModules(pe);
  image::Bytes in_place = image::executeInPlaceLayout(pe);
  std::vector<image::Bytes> sections;
  if (module.depex != nullptr) sections.push_back(image::peiDepexSection(image::assembleDepex(module.depex)));
  image::Bytes code =
      module.form == Form::kTe ? image::teSection(image::convertToTe(in_place)) : image::pe32Section(in_place);
  // One module is stored compressed; it runs after permanent memory, when
  // the decompress PPI is there to expand it.
  const bool compressed = image::sameGuid(module.file, kCompressedModule);
  if (compressed) {
    code = image::compressedSection(EFI_STANDARD_COMPRESSION, code, image::compress::standardEncoder());
  }
  sections.push_back(std::move(code));
  std::u16string ui(module.name, module.name + std::strlen(module.name));
  sections.push_back(image::userInterfaceSection(ui));
  for (image::Bytes &extra : extra_sections) sections.push_back(std::move(extra));
  modules.push_back({module.file, module.name, moduleImage(dir, module.module), moduleDebug(dir, module.module)});
  return {.name = module.file,
          .type = module.type,
          .body = image::sectionStream(sections),
          .image_alignment = compressed ? 0 : kInPlaceAlignment};
}

namespace {

// The sample DXE core. It keeps the base it was linked for, so the loader
// always copies it into memory, also on an S3 resume, where images linked
// for their flash address run in place.
image::FfsFile dxeCoreFile(const std::string &dir, std::vector<ModuleFile> &modules) {
  image::FfsFile file = moduleFile(
      {SAMPLE_DXE_CORE_FILE_GUID, "dxe_core", "DxeCore", EFI_FV_FILETYPE_DXE_CORE, Form::kPe32, nullptr}, dir, modules);
  file.rebase = false;
  file.image_alignment = 0;
  return file;
}

// One volume (or store) of the demo's flash layout.
struct LayoutRegion {
  uint64_t address;
  uint32_t size;
  uint32_t attributes;
  const char *name;  // of the volume, in its extended header
};

constexpr uint32_t kPreMemory = FLASH_LAYOUT_ATTR_PRE_MEMORY;
constexpr uint32_t kPostMemory = FLASH_LAYOUT_ATTR_POST_MEMORY;
constexpr uint32_t kForDxe = FLASH_LAYOUT_ATTR_DXE;

constexpr LayoutRegion kBootRegion = {kDemoBootVolume, 0x100000, kPreMemory | kForDxe,
                                      "6B4C2D0F-8F3E-4071-AB22-3D4E5F60710F"};
constexpr LayoutRegion kDxeRegion = {kDemoDxeVolume, 0x40000, kForDxe | FLASH_LAYOUT_ATTR_NESTED_VOLUME,
                                     "6B4C2D44-8F3E-4071-AB22-3D4E5F607144"};
constexpr LayoutRegion kPostMemoryRegion = {kDemoPostMemoryVolume, 0x20000, kPostMemory,
                                            "6B4C2D45-8F3E-4071-AB22-3D4E5F607145"};
constexpr LayoutRegion kCopiedRegion = {kDemoCopiedVolume, 0x10000, FLASH_LAYOUT_ATTR_COPY_TO_RAM,
                                        "6B4C2D46-8F3E-4071-AB22-3D4E5F607146"};
constexpr LayoutRegion kPreMemoryRegion = {kDemoPreMemoryVolume, 0x10000, kPreMemory,
                                           "6B4C2D47-8F3E-4071-AB22-3D4E5F607147"};
// Left erased in this image: its failure does not make the boot a recovery.
constexpr LayoutRegion kSpareRegion = {kDemoSpareVolume, 0x10000, kPreMemory | FLASH_LAYOUT_ATTR_NO_RECOVERY, nullptr};
// Stores, listed for the next phase's flash drivers; nothing publishes them.
constexpr LayoutRegion kNvramRegion = {NVRAM_MAIN_BASE, NVRAM_BACKUP_BASE + NVRAM_COPY_SIZE - NVRAM_MAIN_BASE, 0,
                                       nullptr};
constexpr LayoutRegion kDvarRegion = {
    image::kDvarCopyAAddress,
    static_cast<uint32_t>(image::kDvarCopyBAddress + image::kDvarCopySize - image::kDvarCopyAAddress), 0, nullptr};

// The volume inside the DXE volume's FV image file, with the DXE core.
constexpr const char *kDxeImageFile = "6B4C2D43-8F3E-4071-AB22-3D4E5F607143";
constexpr const char *kNestedDxeVolume = "6B4C2D4F-8F3E-4071-AB22-3D4E5F60714F";

// A volume of the layout: as long as its entry, named.
image::Volume layoutVolume(const LayoutRegion &region, std::vector<image::FfsFile> files) {
  image::Volume volume;
  volume.name = image::parseGuid(region.name);
  volume.length = region.size;
  volume.files = std::move(files);
  return volume;
}

// The PEI volumes of the layout, a probe in each, and the DXE volume.
void placeLayoutVolumes(image::FlashImage &flash, const std::string &dir, std::vector<ModuleFile> &modules) {
  const struct {
    const LayoutRegion &region;
    EFI_GUID probe;
    const char *name;
  } pei_volumes[] = {
      {kPreMemoryRegion, SAMPLE_PRE_MEMORY_PROBE_FILE_GUID, "PreMemoryVolumeProbe"},
      {kPostMemoryRegion, SAMPLE_POST_MEMORY_PROBE_FILE_GUID, "PostMemoryVolumeProbe"},
      {kCopiedRegion, SAMPLE_COPIED_PROBE_FILE_GUID, "CopiedVolumeProbe"},
  };
  for (const auto &volume : pei_volumes) {
    image::FfsFile probe =
        moduleFile({volume.probe, "volume_probe", volume.name, EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr}, dir, modules);
    flash.placeVolume(volume.region.address, layoutVolume(volume.region, {probe}));
  }
  image::Volume nested;
  nested.name = image::parseGuid(kNestedDxeVolume);
  nested.files.push_back(dxeCoreFile(dir, modules));
  image::FfsFile dxe_image = image::volumeImageFile(image::parseGuid(kDxeImageFile), image::buildVolume(nested),
                                                    image::VolumeCompression::kLzma);
  flash.placeVolume(kDxeRegion.address, layoutVolume(kDxeRegion, {dxe_image}));
}

}  // namespace

std::optional<std::string> sampleModuleDir() {
  // The environment variable wins over the built-in path; set but empty, it counts as unset. The
  // directory is not checked here.
  if (const char *dir = std::getenv("PEISIM_MODULE_DIR"); dir != nullptr && *dir != '\0') return std::string(dir);
#ifdef PEI_SAMPLE_MODULE_DIR
  return std::string(PEI_SAMPLE_MODULE_DIR);
#else
  return std::nullopt;
#endif
}

namespace {

// A module's CPUID instruction as the board answers it.
void EFIAPI boardCpuid(UINT32 leaf, UINT32 *registers) {
  // Modules call this through the address that linkModules writes, so it must keep the EFIAPI
  // convention and this signature. registers must have room for four values.
  Cpuid(leaf, &registers[0], &registers[1], &registers[2], &registers[3]);
}

// A link is an 8-byte marker followed by an 8-byte slot for the address. Both must fit, so in 32
// bytes the last position tried is 16. memcmp and memcpy are used because a 4-byte step can land
// off an 8-byte boundary. The marker stays in place, so linking again finds it and overwrites the
// slot.
size_t linkMarker(std::span<uint8_t> bytes, uint64_t marker, uint64_t address) {
  size_t linked = 0;
  for (size_t at = 0; at + 2 * sizeof(uint64_t) <= bytes.size(); at += sizeof(uint32_t)) {
    if (std::memcmp(bytes.data() + at, &marker, sizeof(marker)) != 0) continue;
    std::memcpy(bytes.data() + at + sizeof(marker), &address, sizeof(address));
    linked++;
  }
  return linked;
}

}  // namespace

// Bytes without markers are left unchanged and give 0.
size_t linkModules(std::span<uint8_t> bytes) {
  return linkMarker(bytes, SAMPLE_CORE_LINK_MARKER, reinterpret_cast<uintptr_t>(&PeiCore)) +
         linkMarker(bytes, SAMPLE_CPUID_LINK_MARKER, reinterpret_cast<uintptr_t>(&boardCpuid));
}

std::vector<ModuleFile> placeDemoVolumes(image::FlashImage &flash, const std::string &dir, const BootVolumeEdit &edit) {
  using image::FfsFile;
  std::vector<ModuleFile> modules;
  const std::string late_depex = pushDepex(kLatePpi);
  const std::string sample_depex = pushDepex(kSamplePpi);
  const std::string memory_depex = pushDepex(kPermanentMemoryPpi);
  const std::string missing_depex = pushDepex(kMissingPpi);
  const std::string recovery_depex = pushDepex(kRecoveryModePpi);

  // The volume announced at run time, carried inside the announcer's file.
  image::Volume late_volume;
  late_volume.name = image::parseGuid("6B4C2D10-8F3E-4071-AB22-3D4E5F607110");
  late_volume.files.push_back(moduleFile(
      {SAMPLE_LATE_FILE_GUID, "late", "LatePeim", EFI_FV_FILETYPE_PEIM, Form::kPe32, nullptr}, dir, modules));
  late_volume.files.push_back(
      moduleFile({SAMPLE_NEVER_FILE_GUID, "never", "NeverPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, missing_depex.c_str()},
                 dir, modules));
  image::Bytes late_bytes = image::buildVolume(late_volume);

  image::Volume boot;
  boot.name = image::parseGuid(kBootRegion.name);
  boot.length = kBootRegion.size;
  boot.files.push_back(moduleFile(
      {SAMPLE_PEI_CORE_FILE_GUID, "pei_core_stub", "PeiCore", EFI_FV_FILETYPE_PEI_CORE, Form::kPe32, nullptr}, dir,
      modules));
  // The boot mode is known before memory is installed.
  boot.files.push_back(
      image::aprioriFile({SAMPLE_SECURITY_FILE_GUID, SAMPLE_PROVIDER_FILE_GUID, SAMPLE_BOOT_MODE_FILE_GUID}));
  boot.files.push_back(image::flashLayoutFile(demoFlashLayout(flash)));
  const DemoModule peims[] = {
      {SAMPLE_CONSUMER_FILE_GUID, "consumer", "ConsumerPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, late_depex.c_str()},
      {SAMPLE_DEFERRED_FILE_GUID, "deferred", "DeferredPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr},
      {SAMPLE_SHADOW_FILE_GUID, "shadow", "ShadowPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr},
      {SAMPLE_CALLBACK_FILE_GUID, "callback_hob", "CallbackHobPeim", EFI_FV_FILETYPE_PEIM, Form::kPe32, nullptr},
      {SAMPLE_MEMORY_FILE_GUID, "memory_init", "MemoryInitPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, sample_depex.c_str()},
      {SAMPLE_RELOCATION_FILE_GUID, "relocation", "RelocationPeim", EFI_FV_FILETYPE_PEIM, Form::kPe32,
       memory_depex.c_str()},
  };
  for (const DemoModule &peim : peims) boot.files.push_back(moduleFile(peim, dir, modules));
  boot.files.push_back(moduleFile(
      {SAMPLE_VOLUME_FILE_GUID, "volume_announcer", "VolumeAnnouncerPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr},
      dir, modules, {image::firmwareVolumeImageSection(late_bytes)}));
  boot.files.push_back(moduleFile(
      {SAMPLE_SECURITY_FILE_GUID, "security", "SecurityPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr}, dir, modules));
  boot.files.push_back(
      moduleFile({SAMPLE_PROVIDER_FILE_GUID, "ppi_provider", "ProviderPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr},
                 dir, modules));
  const DemoModule platform_peims[] = {
      {SAMPLE_BOOT_MODE_FILE_GUID, "boot_mode", "BootModePeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr},
      {SAMPLE_CPU_HOB_FILE_GUID, "cpu_hob", "CpuHobPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr},
      {SAMPLE_STALL_FILE_GUID, "stall", "StallPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr},
      {SAMPLE_RESET_FILE_GUID, "reset", "ResetPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr},
      {SAMPLE_S3_RESUME_FILE_GUID, "s3_resume", "S3ResumePeim", EFI_FV_FILETYPE_PEIM, Form::kTe, nullptr},
      {SAMPLE_RECOVERY_FILE_GUID, "recovery", "RecoveryPeim", EFI_FV_FILETYPE_PEIM, Form::kTe, recovery_depex.c_str()},
  };
  for (const DemoModule &peim : platform_peims) boot.files.push_back(moduleFile(peim, dir, modules));
  if (edit) edit(boot, modules);
  flash.placeVolume(kDemoBootVolume, boot);
  placeLayoutVolumes(flash, dir, modules);
  return modules;
}

std::vector<FLASH_LAYOUT_ENTRY> demoFlashLayout(const image::FlashImage &flash) {
  std::vector<FLASH_LAYOUT_ENTRY> entries;
  for (const LayoutRegion &region : {kBootRegion, kDxeRegion, kPostMemoryRegion, kCopiedRegion, kPreMemoryRegion,
                                     kSpareRegion, kNvramRegion, kDvarRegion}) {
    entries.push_back(image::flashLayoutEntry(flash, region.address, region.size, region.attributes));
  }
  return entries;
}

DemoImage buildDemoImage(const std::string &module_dir, const BootVolumeEdit &edit) {
  image::FlashImage flash;
  DemoImage demo;
  demo.modules = placeDemoVolumes(flash, module_dir, edit);
  image::Volume recovery;
  recovery.name = image::parseGuid("6B4C2D30-8F3E-4071-AB22-3D4E5F607130");
  std::vector<ModuleFile> recovery_modules;
  recovery.files.push_back(dxeCoreFile(module_dir, recovery_modules));
  demo.recovery_volume = image::buildVolume(recovery);
  image::placeDemoNvram(flash);
  image::placeDemoDvar(flash);
  demo.boot_volume = kDemoBootVolume;
  demo.flash = flash.bytes();
  return demo;
}

}  // namespace peisim
