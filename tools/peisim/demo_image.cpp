#include "tools/peisim/demo_image.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "board/memory_map.h"
#include "core/pei_main.h"
#include "image/compress/standard_encoder.h"
#include "image/depex.h"
#include "image/dvar/demo_dvar.h"
#include "image/ffs_file.h"
#include "image/guid.h"
#include "image/nvram/demo_nvram.h"
#include "image/pe_layout.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "image/volume.h"
#include "peims/sample_guids.h"
#include "ppi/permanent_memory.h"

namespace peisim {

namespace {

// Images that run in place get their sections aligned in flash like in memory.
constexpr uint32_t kInPlaceAlignment = 64;

enum class Form { kTe, kPe32 };

struct DemoModule {
  EFI_GUID file;
  const char *module;  // file name without .efi
  const char *name;    // user-interface name
  uint8_t type;
  Form form;
  const char *depex;  // readable depex, or nullptr for none
};

const EFI_GUID kSamplePpi = SAMPLE_PPI_GUID;
const EFI_GUID kLatePpi = SAMPLE_LATE_PPI_GUID;
const EFI_GUID kMissingPpi = SAMPLE_MISSING_PPI_GUID;
const EFI_GUID kPermanentMemoryPpi = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

const EFI_GUID kCompressedModule = SAMPLE_RELOCATION_FILE_GUID;

std::string pushDepex(const EFI_GUID &guid) { return "PUSH " + image::formatGuid(guid) + " END"; }

std::string moduleImage(const std::string &dir, const char *module) { return dir + "/" + module + ".efi"; }
std::string moduleDebug(const std::string &dir, const char *module) { return dir + "/" + module + ".debug.efi"; }

image::FfsFile moduleFile(const DemoModule &module, const std::string &dir, std::vector<ModuleFile> &modules,
                          std::vector<image::Bytes> extra_sections = {}) {
  image::Bytes pe = image::readFile(moduleImage(dir, module.module));
  linkCoreStubs(pe);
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

}  // namespace

std::optional<std::string> sampleModuleDir() {
  if (const char *dir = std::getenv("PEISIM_MODULE_DIR"); dir != nullptr && *dir != '\0') return std::string(dir);
#ifdef PEI_SAMPLE_MODULE_DIR
  return std::string(PEI_SAMPLE_MODULE_DIR);
#else
  return std::nullopt;
#endif
}

image::Bytes readFlashImage(const std::string &path) {
  image::Bytes flash = image::readFile(path);
  if (flash.empty() || flash.size() > board::kFlashSize) {
    throw std::runtime_error(path + ": a flash image holds 1 to " + std::to_string(board::kFlashSize) +
                             " bytes, this one " + std::to_string(flash.size()));
  }
  return flash;
}

size_t linkCoreStubs(std::span<uint8_t> bytes) {
  const uint64_t marker = SAMPLE_CORE_LINK_MARKER;
  const uint64_t core = reinterpret_cast<uintptr_t>(&PeiCore);
  size_t linked = 0;
  for (size_t at = 0; at + 2 * sizeof(uint64_t) <= bytes.size(); at += sizeof(uint64_t)) {
    if (std::memcmp(bytes.data() + at, &marker, sizeof(marker)) != 0) continue;
    std::memcpy(bytes.data() + at + sizeof(marker), &core, sizeof(core));
    linked++;
  }
  return linked;
}

std::vector<ModuleFile> placeDemoVolumes(image::FlashImage &flash, const std::string &dir) {
  using image::FfsFile;
  std::vector<ModuleFile> modules;
  const std::string late_depex = pushDepex(kLatePpi);
  const std::string sample_depex = pushDepex(kSamplePpi);
  const std::string memory_depex = pushDepex(kPermanentMemoryPpi);
  const std::string missing_depex = pushDepex(kMissingPpi);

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
  boot.name = image::parseGuid("6B4C2D0F-8F3E-4071-AB22-3D4E5F60710F");
  boot.length = flash.top() - kDemoBootVolume;
  boot.files.push_back(moduleFile(
      {SAMPLE_PEI_CORE_FILE_GUID, "pei_core_stub", "PeiCore", EFI_FV_FILETYPE_PEI_CORE, Form::kPe32, nullptr}, dir,
      modules));
  boot.files.push_back(image::aprioriFile({SAMPLE_SECURITY_FILE_GUID, SAMPLE_PROVIDER_FILE_GUID}));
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
  flash.placeVolume(kDemoBootVolume, boot);
  return modules;
}

DemoImage buildDemoImage(const std::string &module_dir) {
  image::FlashImage flash;
  DemoImage demo;
  demo.modules = placeDemoVolumes(flash, module_dir);
  image::placeDemoNvram(flash);
  image::placeDemoDvar(flash);
  demo.boot_volume = kDemoBootVolume;
  demo.flash = flash.bytes();
  return demo;
}

}  // namespace peisim
