/*
 * Walks a HOB list in the simulated machine's RAM and turns each block into named fields that
 * carry both a JSON value and a text. walkHobList does the stepping and bounds checks and calls a
 * visitor per HOB; decodeHobList is such a visitor and passes each block to decodeFields, which
 * picks the fields by HOB type. Small helpers build the fields so that number, range and GUID
 * formats stay the same throughout. A damaged list is not an exception: the walk stops and returns
 * a message, and what was decoded before is kept.
 */
#include "tools/peisim/hob_decoder.h"

#include <cstring>

#include "board/board.h"
#include "flash_layout_table.h"
#include "image/flash_layout.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "memory_type_information.h"
#include "tools/peisim/guid_names.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

constexpr size_t kMaxHobs = 4096;  // a longer walk is a damaged list
constexpr EFI_GUID kModuleHobGuid = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;
constexpr EFI_GUID kMemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;
constexpr EFI_GUID kFlashLayoutHobGuid = FLASH_LAYOUT_HOB_GUID;

// Copies no more than the HOB's own length into a zeroed record, so a HOB shorter than T reads as
// zeros in its missing fields and bytes of the next HOB are never taken for its own. T must start
// with the generic header, as the HOB structures do.
template <typename T>
T load(const EFI_HOB_GENERIC_HEADER &hob) {
  T record{};
  std::memcpy(&record, &hob, std::min<size_t>(sizeof(T), hob.HobLength));
  return record;
}

HobField number(std::string name, uint64_t value, int digits = 8) {
  return {std::move(name), value, image::hexText(value, digits)};
}

HobField decimal(std::string name, uint64_t value) { return {std::move(name), value, std::to_string(value)}; }

// For coded values: the JSON keeps number and meaning apart, while the text puts the meaning in
// parentheses after the hex number.
HobField named(std::string name, uint64_t value, const std::string &meaning, int digits = 2) {
  return {std::move(name), ordered_json{{"value", value}, {"name", meaning}},
          image::hexText(value, digits) + " (" + meaning + ")"};
}

// Takes a length, not an end. The text shows the end as base + length, the first address after the
// range: 0x100000 with length 0x20000 ends at 0x120000.
HobField range(std::string name, uint64_t base, uint64_t length) {
  return {std::move(name), ordered_json{{"base", base}, {"length", length}},
          image::hexText(base, 8) + "-" + image::hexText(base + length, 8) + " (" + image::hexText(length) + " bytes)"};
}

// Well-known GUIDs come first, then the files of the given modules. An empty result means no name
// was found, and callers then show the bare GUID or no name.
std::string guidLabel(const EFI_GUID &guid, const std::vector<ModuleFile> &modules = {}) {
  if (std::optional<std::string> name = guidName(guid)) return *name;
  for (const ModuleFile &module : modules) {
    if (image::sameGuid(module.file, guid)) return module.name;
  }
  return "";
}

HobField guid(std::string name, const EFI_GUID &value, const std::vector<ModuleFile> &modules = {}) {
  std::string text = image::formatGuid(value);
  // An all-zero GUID reads "none" in the text, while the JSON still gives the GUID itself. It is
  // handled before the lookup, so it never gets a label.
  if (image::sameGuid(value, EFI_GUID{})) return {std::move(name), ordered_json{{"guid", text}}, "none"};
  std::string label = guidLabel(value, modules);
  ordered_json json{{"guid", text}};
  if (!label.empty()) json["name"] = label;
  return {std::move(name), json, label.empty() ? text : text + " " + label};
}

// The layout copy: each entry's region and the attributes it has.
HobField flashLayoutField(image::ByteView table) {
  image::FlashLayoutInfo layout = image::readFlashLayout(table);
  ordered_json entries = ordered_json::array();
  std::string text;
  for (const FLASH_LAYOUT_ENTRY &entry : layout.entries) {
    std::vector<std::string> names = image::flashLayoutAttributeNames(entry.Attributes);
    entries.push_back({{"base", entry.BaseAddress},
                       {"size", entry.Size},
                       {"offset", entry.Offset},
                       {"attributes", entry.Attributes},
                       {"attribute_names", names}});
    std::string joined;
    // Attribute names are joined with a bar because commas already separate the entries in the
    // same text.
    for (const std::string &name : names) joined += (joined.empty() ? "" : "|") + name;
    text += (text.empty() ? "" : ", ") + image::hexText(entry.BaseAddress, 8) + " " + image::hexText(entry.Size) + " " +
            (joined.empty() ? "none" : joined);
  }
  // Entries read before the error stay in the text, and the message follows them after a
  // semicolon.
  if (!layout.error.empty()) text += (text.empty() ? "" : "; ") + layout.error;
  return {"entries", entries, text};
}

std::string bootModeName(uint32_t mode) {
  switch (mode) {
    case BOOT_WITH_FULL_CONFIGURATION: return "full configuration";
    case BOOT_WITH_MINIMAL_CONFIGURATION: return "minimal configuration";
    case BOOT_ASSUMING_NO_CONFIGURATION_CHANGES: return "no configuration changes";
    case BOOT_WITH_DEFAULT_SETTINGS: return "default settings";
    case BOOT_ON_S4_RESUME: return "S4 resume";
    case BOOT_ON_S5_RESUME: return "S5 resume";
    case BOOT_ON_S2_RESUME: return "S2 resume";
    case BOOT_ON_S3_RESUME: return "S3 resume";
    case BOOT_ON_FLASH_UPDATE: return "flash update";
    case BOOT_IN_RECOVERY_MODE: return "recovery";
    default: return "unknown";
  }
}

}  // namespace

// The type is the index into the table, so the order of the names must follow the resource type
// numbers. There are seven, 0 to 6, and from 7 on the answer is "unknown". It lies outside the
// unnamed namespace because the summary text uses it too.
std::string resourceTypeName(uint32_t type) {
  static const char *const kNames[] = {"system memory",          "memory-mapped I/O", "I/O",         "firmware device",
                                       "memory-mapped I/O port", "reserved memory",   "reserved I/O"};
  return type < std::size(kNames) ? kNames[type] : "unknown";
}

namespace {

// Appends the fields for one HOB in the order in which they are shown. Types without a case, the
// end marker among them, get no fields but still appear in the list with their type and length.
void decodeFields(const EFI_HOB_GENERIC_HEADER &hob, const std::vector<ModuleFile> &modules, DecodedHob &out) {
  auto &fields = out.fields;
  switch (hob.HobType) {
    case EFI_HOB_TYPE_HANDOFF: {
      auto phit = load<EFI_HOB_HANDOFF_INFO_TABLE>(hob);
      fields.push_back(decimal("version", phit.Version));
      fields.push_back(named("boot_mode", phit.BootMode, bootModeName(phit.BootMode)));
      // The HOB stores two bounds while range wants a length, so the bottom is subtracted. A
      // bottom of 0x100000 and a top of 0x180000 give a length of 0x80000 and print as the same
      // two bounds.
      fields.push_back(range("memory", phit.EfiMemoryBottom, phit.EfiMemoryTop - phit.EfiMemoryBottom));
      fields.push_back(
          range("free_memory", phit.EfiFreeMemoryBottom, phit.EfiFreeMemoryTop - phit.EfiFreeMemoryBottom));
      fields.push_back(number("end_of_hob_list", phit.EfiEndOfHobList));
      break;
    }
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
      // Loaded as the longer module form for all allocations; for a plain one the module name and
      // entry point just stay zero.
      auto allocation = load<EFI_HOB_MEMORY_ALLOCATION_MODULE>(hob);
      const EFI_HOB_MEMORY_ALLOCATION_HEADER &header = allocation.MemoryAllocationHeader;
      out.name = guidLabel(header.Name);
      fields.push_back(guid("name", header.Name));
      fields.push_back(range("memory", header.MemoryBaseAddress, header.MemoryLength));
      fields.push_back(named("memory_type", header.MemoryType, memoryTypeName(header.MemoryType), 0));
      // Both tests are needed: the GUID tells that the extra fields are meant, and the length that
      // they are really there.
      if (hob.HobLength >= sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE) && image::sameGuid(header.Name, kModuleHobGuid)) {
        fields.push_back(guid("module", allocation.ModuleName, modules));
        fields.push_back(number("entry_point", allocation.EntryPoint));
      }
      break;
    }
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
      auto resource = load<EFI_HOB_RESOURCE_DESCRIPTOR>(hob);
      fields.push_back(guid("owner", resource.Owner));
      fields.push_back(named("resource_type", resource.ResourceType, resourceTypeName(resource.ResourceType), 0));
      fields.push_back(number("attributes", resource.ResourceAttribute));
      fields.push_back(range("memory", resource.PhysicalStart, resource.ResourceLength));
      break;
    }
    case EFI_HOB_TYPE_GUID_EXTENSION: {
      // Without this test the subtraction for the data size below would wrap to a huge number, and
      // the data would be read far past the HOB.
      if (hob.HobLength < sizeof(EFI_HOB_GUID_TYPE)) break;
      auto header = load<EFI_HOB_GUID_TYPE>(hob);
      out.name = guidLabel(header.Name);
      fields.push_back(guid("name", header.Name));
      size_t size = hob.HobLength - sizeof(EFI_HOB_GUID_TYPE);
      fields.push_back(decimal("data_size", size));
      // Points into the list itself, not at a copy, so the size computed above is the only limit
      // on what may be read.
      const auto *data = reinterpret_cast<const uint8_t *>(&hob) + sizeof(EFI_HOB_GUID_TYPE);
      if (image::sameGuid(header.Name, kFlashLayoutHobGuid)) fields.push_back(flashLayoutField({data, size}));
      // Any other GUID ends here, with its name and data size as the only description, apart from
      // the layout entries just added.
      if (!image::sameGuid(header.Name, kMemoryTypeInformationGuid)) break;
      ordered_json entries = ordered_json::array();
      std::string text;
      // Only whole entries are read. With 8-byte entries, 20 bytes of data give two, and the last
      // 4 bytes are ignored.
      for (size_t at = 0; at + sizeof(EFI_MEMORY_TYPE_INFORMATION) <= size; at += sizeof(EFI_MEMORY_TYPE_INFORMATION)) {
        EFI_MEMORY_TYPE_INFORMATION entry;
        std::memcpy(&entry, data + at, sizeof(entry));
        entries.push_back({{"type", entry.Type}, {"name", memoryTypeName(entry.Type)}, {"pages", entry.NumberOfPages}});
        text += (text.empty() ? "" : ", ") + memoryTypeName(entry.Type) + " " + image::hexText(entry.NumberOfPages);
      }
      fields.push_back({"entries", entries, text});
      break;
    }
    case EFI_HOB_TYPE_FV: {
      auto volume = load<EFI_HOB_FIRMWARE_VOLUME>(hob);
      fields.push_back(range("volume", volume.BaseAddress, volume.Length));
      break;
    }
    case EFI_HOB_TYPE_FV2: {
      auto volume = load<EFI_HOB_FIRMWARE_VOLUME2>(hob);
      fields.push_back(range("volume", volume.BaseAddress, volume.Length));
      fields.push_back(guid("fv_name", volume.FvName));
      fields.push_back(guid("file_name", volume.FileName, modules));
      break;
    }
    case EFI_HOB_TYPE_CPU: {
      auto cpu = load<EFI_HOB_CPU>(hob);
      fields.push_back(decimal("memory_space_bits", cpu.SizeOfMemorySpace));
      fields.push_back(decimal("io_space_bits", cpu.SizeOfIoSpace));
      break;
    }
    case EFI_HOB_TYPE_MEMORY_POOL:
      fields.push_back(decimal("data_size", hob.HobLength - sizeof(EFI_HOB_GENERIC_HEADER)));
      break;
    default: break;
  }
}

}  // namespace

// The type number indexes the table, so the order is fixed. A number past its end is kept visible:
// 15 gives "type 15". That matters for the memory type information, where such a number would
// otherwise be lost from the text.
std::string memoryTypeName(uint32_t type) {
  static const char *const kNames[] = {"EfiReservedMemoryType",
                                       "EfiLoaderCode",
                                       "EfiLoaderData",
                                       "EfiBootServicesCode",
                                       "EfiBootServicesData",
                                       "EfiRuntimeServicesCode",
                                       "EfiRuntimeServicesData",
                                       "EfiConventionalMemory",
                                       "EfiUnusableMemory",
                                       "EfiACPIReclaimMemory",
                                       "EfiACPIMemoryNVS",
                                       "EfiMemoryMappedIO",
                                       "EfiMemoryMappedIOPortSpace",
                                       "EfiPalCode",
                                       "EfiMaxMemoryType"};
  return type < std::size(kNames) ? kNames[type] : "type " + std::to_string(type);
}

// Returns an empty string when the end marker is reached, or else the reason for stopping. The
// visitor is called for the end marker as well, and it receives a reference straight into the
// simulated RAM. A HOB at 0x100000 with length 0x38 puts the next at 0x100038.
std::string walkHobList(uint64_t address, const std::function<void(const EFI_HOB_GENERIC_HEADER &)> &visit) {
  const board::PhysicalMemory &memory = board::Board::instance().memory();
  for (size_t count = 0; count < kMaxHobs; count++) {
    // The header must be known to lie in RAM before its type and length can be read; the length
    // then allows the check of the whole HOB.
    if (!memory.isRam(address, sizeof(EFI_HOB_GENERIC_HEADER)))
      return "a HOB at " + image::hexText(address) + " lies outside RAM";
    const auto &hob = *reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(static_cast<uintptr_t>(address));
    // The end marker is exempt because its length is not used to go on.
    if (hob.HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && !memory.isRam(address, hob.HobLength)) {
      return "the HOB at " + image::hexText(address) + " reaches outside RAM";
    }
    visit(hob);
    if (hob.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return "";
    // A length of 0 would keep the walk on the same HOB, and one below 8 would land inside its
    // header. The visitor has already seen this HOB, so visitors must cope with a short length, as
    // load does.
    if (hob.HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return "the HOB at " + image::hexText(address) + " is shorter than its header";
    }
    address += hob.HobLength;
  }
  return "more than " + std::to_string(kMaxHobs) + " HOBs";
}

// The address kept for display is cut to 32 bits, while the walk itself uses the full value.
DecodedHobList decodeHobList(uint64_t address, const std::vector<ModuleFile> &modules) {
  DecodedHobList list;
  list.address = static_cast<uint32_t>(address);
  // Whatever was collected before a fault stays in hobs, so callers must look at fault to know
  // whether the list is complete.
  list.fault = walkHobList(address, [&](const EFI_HOB_GENERIC_HEADER &hob) {
    DecodedHob decoded;
    decoded.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&hob));
    decoded.type = hob.HobType;
    decoded.length = hob.HobLength;
    decodeFields(hob, modules, decoded);
    list.hobs.push_back(std::move(decoded));
  });
  return list;
}

}  // namespace peisim
