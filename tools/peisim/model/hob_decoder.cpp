/*
 * Walks a HOB list and turns each HOB into a record with its range, GUID, names, fields and a
 * one-line summary. One walk serves both sources, board RAM and a byte copy from another machine,
 * because it reads through a callback that returns a pointer or null for a requested range. For
 * each HOB the walk visits, the length is checked against the type's record before the fields are
 * decoded. Damage does not throw: the HOBs seen so far are kept and the reason for stopping is
 * returned as text.
 */
#include "tools/peisim/model/hob_decoder.h"

#include <cstring>

#include "board/board.h"
#include "flash_layout_table.h"
#include "image/flash_layout.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "memory_type_information.h"
#include "tools/peisim/model/field_values.h"
#include "tools/peisim/model/guid_names.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

constexpr size_t kMaxHobs = 4096;  // a longer walk is a damaged list
constexpr EFI_GUID kModuleHobGuid = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;
constexpr EFI_GUID kMemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;
constexpr EFI_GUID kFlashLayoutHobGuid = FLASH_LAYOUT_HOB_GUID;

// The bytes each type's record needs; a shorter HOB is not decoded.
size_t recordSize(uint16_t type) {
  // Keep this in step with decodeFields, whose loads and length subtractions rely on these
  // minimums. Pool, unused, end-of-list and unknown types need only the generic header.
  switch (type) {
    case EFI_HOB_TYPE_HANDOFF: return sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: return sizeof(EFI_HOB_MEMORY_ALLOCATION);
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: return sizeof(EFI_HOB_RESOURCE_DESCRIPTOR);
    case EFI_HOB_TYPE_GUID_EXTENSION: return sizeof(EFI_HOB_GUID_TYPE);
    case EFI_HOB_TYPE_FV: return sizeof(EFI_HOB_FIRMWARE_VOLUME);
    case EFI_HOB_TYPE_FV2: return sizeof(EFI_HOB_FIRMWARE_VOLUME2);
    case EFI_HOB_TYPE_CPU: return sizeof(EFI_HOB_CPU);
    default: return sizeof(EFI_HOB_GENERIC_HEADER);
  }
}

// The record, read where the walk found the HOB long enough for it.
template <typename T>
T load(const EFI_HOB_GENERIC_HEADER &hob) {
  // Copying instead of casting keeps the read valid whatever the alignment of the bytes, which
  // matters for a list held in a byte buffer.
  T record;
  std::memcpy(&record, &hob, sizeof(T));
  return record;
}

// A field carries its value twice: the raw number for JSON and the formatted text for people. This
// helper and the next ones differ only in how they shape the two.
Field address(std::string name, uint64_t value) { return {std::move(name), value, {hexAddress(value)}}; }

Field count(std::string name, uint64_t value) { return {std::move(name), value, {std::to_string(value)}}; }

Field bytes(std::string name, uint64_t value) { return {std::move(name), value, {sizeText(value)}}; }

// Keeps the number next to its meaning in both forms, so a value without a known name can still be
// identified.
Field named(std::string name, uint64_t value, const std::string &meaning) {
  return {std::move(name), ordered_json{{"value", value}, {"name", meaning}}, {hexValue(value) + " (" + meaning + ")"}};
}

// Takes a length and not an end address; callers that hold two bounds subtract them first.
Field range(std::string name, uint64_t base, uint64_t length) {
  return {std::move(name), ordered_json{{"base", base}, {"length", length}}, {rangeText(base, length)}};
}

// The firmware's name for a GUID, or the name of the module file it is.
std::string nameOf(const EFI_GUID &guid, const std::vector<image::ModuleFile> &modules = {}) {
  // The firmware's table goes first, so a GUID found in both places gets the table's label. An
  // empty string means that neither knows it.
  if (std::optional<std::string> name = guidName(guid)) return *name;
  for (const image::ModuleFile &module : modules) {
    if (image::sameGuid(module.file, guid)) return module.name;
  }
  return "";
}

bool isNull(const EFI_GUID &guid) { return image::sameGuid(guid, EFI_GUID{}); }

// The modules are passed only where the GUID can be a file name. A null GUID reads "none" in the
// text.
Field guid(std::string name, const EFI_GUID &value, const std::vector<image::ModuleFile> &modules = {}) {
  std::string label = nameOf(value, modules);
  return {std::move(name), guidJson(value, label), {isNull(value) ? "none" : guidLabel(value, label)}};
}

// Skipping empty parts lets callers pass optional pieces unconditionally: "a", "", "b" gives "a,
// b" with no stray comma.
std::string join(const std::vector<std::string> &parts) {
  std::string out;
  for (const std::string &part : parts) {
    if (!part.empty()) out += (out.empty() ? "" : ", ") + part;
  }
  return out;
}

// The layout copy: each entry's region and the attributes it has.
Field flashLayoutField(image::ByteView table) {
  // The reader may return entries together with an error. Entries are listed first and the error
  // becomes the last text line; it is not added to the JSON array.
  image::FlashLayoutInfo layout = image::readFlashLayout(table);
  Field field{"entries", ordered_json::array(), {}};
  for (const FLASH_LAYOUT_ENTRY &entry : layout.entries) {
    std::vector<std::string> names = image::flashLayoutAttributeNames(entry.Attributes);
    field.value.push_back({{"base", entry.BaseAddress},
                           {"size", entry.Size},
                           {"offset", entry.Offset},
                           {"attributes", entry.Attributes},
                           {"attribute_names", names}});
    std::string joined;
    for (const std::string &name : names) joined += (joined.empty() ? "" : "|") + name;
    field.text.push_back(rangeText(entry.BaseAddress, entry.Size) + ", offset " + hexValue(entry.Offset) + ", " +
                         (joined.empty() ? "none" : joined));
  }
  if (!layout.error.empty()) field.text.push_back(layout.error);
  return field;
}

Field memoryTypeField(image::ByteView data) {
  Field field{"entries", ordered_json::array(), {}};
  // Only whole entries are read, and leftover bytes are ignored: with 8-byte entries, 20 bytes of
  // data give two. The loop runs to the end of the data and does not stop at an EfiMaxMemoryType
  // entry, so a terminator is listed like the others.
  for (size_t at = 0; at + sizeof(EFI_MEMORY_TYPE_INFORMATION) <= data.size();
       at += sizeof(EFI_MEMORY_TYPE_INFORMATION)) {
    EFI_MEMORY_TYPE_INFORMATION entry;
    std::memcpy(&entry, data.data() + at, sizeof(entry));
    field.value.push_back({{"type", entry.Type}, {"name", memoryTypeName(entry.Type)}, {"pages", entry.NumberOfPages}});
    field.text.push_back(memoryTypeName(entry.Type) + ": " + hexValue(entry.NumberOfPages) + " (" +
                         std::to_string(entry.NumberOfPages) + ") pages");
  }
  return field;
}

// Expects a HOB that is at least recordSize long and fully readable, and out.address already set,
// since the extension and pool cases compute their data's start from it. The summaries pick up
// texts by position in fields, so inserting or reordering a push means adjusting the indexes in
// that case.
void decodeFields(const EFI_HOB_GENERIC_HEADER &hob, const std::vector<image::ModuleFile> &modules, DecodedHob &out) {
  auto &fields = out.fields;
  switch (hob.HobType) {
    case EFI_HOB_TYPE_HANDOFF: {
      auto phit = load<EFI_HOB_HANDOFF_INFO_TABLE>(hob);
      fields.push_back(count("version", phit.Version));
      fields.push_back(named("boot_mode", phit.BootMode, bootModeName(phit.BootMode)));
      fields.push_back(range("memory", phit.EfiMemoryBottom, phit.EfiMemoryTop - phit.EfiMemoryBottom));
      fields.push_back(
          range("free_memory", phit.EfiFreeMemoryBottom, phit.EfiFreeMemoryTop - phit.EfiFreeMemoryBottom));
      fields.push_back(address("end_of_hob_list", phit.EfiEndOfHobList));
      // Shows the last byte and not the exclusive top: 0x1000 and 0x2000 read as 0x1000 to 0x1fff.
      // An empty range shows its bottom twice, which avoids a last byte below the first.
      auto span = [](uint64_t bottom, uint64_t top) {
        return hexAddress(bottom) + "-" + hexAddress(top > bottom ? top - 1 : bottom);
      };
      out.summary = "boot mode " + fields[1].text[0] + "; memory " + span(phit.EfiMemoryBottom, phit.EfiMemoryTop) +
                    "; free " + span(phit.EfiFreeMemoryBottom, phit.EfiFreeMemoryTop) + "; end of list " +
                    hexAddress(phit.EfiEndOfHobList);
      break;
    }
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
      // Stack, module and plain allocations all begin with this descriptor, so the common part is
      // decoded before the GUID is examined.
      const auto header = load<EFI_HOB_MEMORY_ALLOCATION>(hob).AllocDescriptor;
      out.guid = header.Name;
      out.name = nameOf(header.Name);
      out.start = header.MemoryBaseAddress;
      out.size = header.MemoryLength;
      out.memory_type = header.MemoryType;
      fields.push_back(guid("name", header.Name));
      fields.push_back(range("memory", header.MemoryBaseAddress, header.MemoryLength));
      fields.push_back(named("memory_type", header.MemoryType, memoryTypeName(header.MemoryType)));
      std::vector<std::string> summary = {fields[1].text[0], memoryTypeName(header.MemoryType),
                                          isNull(header.Name) ? "" : fields[0].text[0]};
      // recordSize vouched only for the plain allocation, so the longer module record needs its
      // own length test. A HOB with the module GUID that is too short stays a plain allocation
      // without a file, and findModuleHob then passes over it.
      if (hob.HobLength >= sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE) && image::sameGuid(header.Name, kModuleHobGuid)) {
        auto module = load<EFI_HOB_MEMORY_ALLOCATION_MODULE>(hob);
        out.file = module.ModuleName;
        out.file_name = nameOf(module.ModuleName, modules);
        fields.push_back(guid("module", module.ModuleName, modules));
        fields.push_back(address("entry_point", module.EntryPoint));
        // Three fields were pushed before this block, so the module is at index 3 and the entry
        // point at index 4.
        summary.push_back("module " + fields[3].text[0]);
        summary.push_back("entry " + fields[4].text[0]);
      }
      out.summary = join(summary);
      break;
    }
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
      auto resource = load<EFI_HOB_RESOURCE_DESCRIPTOR>(hob);
      out.guid = resource.Owner;
      out.start = resource.PhysicalStart;
      out.size = resource.ResourceLength;
      // The resource type shares this member with the allocation's memory type, so a reader must
      // look at the HOB type before naming the number.
      out.memory_type = resource.ResourceType;
      fields.push_back(guid("owner", resource.Owner));
      fields.push_back(named("resource_type", resource.ResourceType, resourceTypeName(resource.ResourceType)));
      // A bit mask, not a location; the address helper is used for its hexadecimal text.
      fields.push_back(address("attributes", resource.ResourceAttribute));
      fields.push_back(range("memory", resource.PhysicalStart, resource.ResourceLength));
      out.summary = join({fields[3].text[0], resourceTypeName(resource.ResourceType),
                          "attributes " + hexValue(resource.ResourceAttribute),
                          isNull(resource.Owner) ? "" : "owner " + fields[0].text[0]});
      break;
    }
    case EFI_HOB_TYPE_GUID_EXTENSION: {
      auto header = load<EFI_HOB_GUID_TYPE>(hob);
      out.guid = header.Name;
      out.name = nameOf(header.Name);
      out.start = out.address + sizeof(EFI_HOB_GUID_TYPE);
      // Cannot wrap, because the length was checked against this header. A 40-byte HOB with its
      // 24-byte header leaves 16 bytes of data. HOB lengths are multiples of eight, so the size
      // may include a few bytes of padding after the real content.
      out.size = hob.HobLength - sizeof(EFI_HOB_GUID_TYPE);
      fields.push_back(guid("name", header.Name));
      fields.push_back(bytes("data_size", out.size));
      out.summary = join({fields[0].text[0], sizeText(out.size) + " of data"});
      // The view points into the HOB itself and not into a copy. The walk has already established
      // that all HobLength bytes can be read.
      image::ByteView data{reinterpret_cast<const uint8_t *>(&hob) + sizeof(EFI_HOB_GUID_TYPE), out.size};
      // These two GUIDs have known contents and get an extra field with their entries; other
      // extensions show only name and size.
      if (image::sameGuid(header.Name, kFlashLayoutHobGuid)) fields.push_back(flashLayoutField(data));
      if (image::sameGuid(header.Name, kMemoryTypeInformationGuid)) fields.push_back(memoryTypeField(data));
      break;
    }
    case EFI_HOB_TYPE_FV: {
      auto volume = load<EFI_HOB_FIRMWARE_VOLUME>(hob);
      out.start = volume.BaseAddress;
      out.size = volume.Length;
      fields.push_back(range("volume", volume.BaseAddress, volume.Length));
      out.summary = fields[0].text[0];
      break;
    }
    case EFI_HOB_TYPE_FV2: {
      auto volume = load<EFI_HOB_FIRMWARE_VOLUME2>(hob);
      out.start = volume.BaseAddress;
      out.size = volume.Length;
      out.file = volume.FileName;
      // The modules are consulted here because the volume came out of a firmware file, whose GUID
      // may belong to a known module.
      out.file_name = nameOf(volume.FileName, modules);
      fields.push_back(range("volume", volume.BaseAddress, volume.Length));
      fields.push_back(guid("fv_name", volume.FvName));
      fields.push_back(guid("file_name", volume.FileName, modules));
      out.summary = join({fields[0].text[0], "in file " + fields[2].text[0]});
      break;
    }
    case EFI_HOB_TYPE_CPU: {
      auto cpu = load<EFI_HOB_CPU>(hob);
      fields.push_back(count("memory_space_bits", cpu.SizeOfMemorySpace));
      fields.push_back(count("io_space_bits", cpu.SizeOfIoSpace));
      out.summary = std::to_string(cpu.SizeOfMemorySpace) + " bits of memory space, " +
                    std::to_string(cpu.SizeOfIoSpace) + " bits of I/O space";
      break;
    }
    // A pool block has no record beyond the generic header; its data follows directly.
    case EFI_HOB_TYPE_MEMORY_POOL:
      out.start = out.address + sizeof(EFI_HOB_GENERIC_HEADER);
      out.size = hob.HobLength - sizeof(EFI_HOB_GENERIC_HEADER);
      fields.push_back(bytes("data_size", out.size));
      out.summary = sizeText(out.size) + " at " + hexAddress(out.start);
      break;
    // Unused, end-of-list and unknown HOBs keep their type, length and address but get no fields
    // or summary.
    default: break;
  }
}

}  // namespace

// An unknown type still gets a printable name with its number.
std::string hobTypeName(uint16_t type) {
  switch (type) {
    case EFI_HOB_TYPE_HANDOFF: return "PHIT";
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: return "memory allocation";
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: return "resource descriptor";
    case EFI_HOB_TYPE_GUID_EXTENSION: return "GUID extension";
    case EFI_HOB_TYPE_FV: return "firmware volume";
    case EFI_HOB_TYPE_CPU: return "CPU";
    case EFI_HOB_TYPE_MEMORY_POOL: return "memory pool";
    case EFI_HOB_TYPE_FV2: return "firmware volume 2";
    case EFI_HOB_TYPE_UNUSED: return "unused";
    case EFI_HOB_TYPE_END_OF_HOB_LIST: return "end of list";
    default: return "type " + hexValue(type);
  }
}

// The type number is the index, so the strings must stay in the order of the EFI_MEMORY_TYPE
// values: 7 gives "EfiConventionalMemory". Numbers past the table print as such, so 15 gives "type
// 15".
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

// Indexed by the resource type in the same way: 0 is "system memory", 6 is "reserved I/O", and 7
// falls through to "resource type 7".
std::string resourceTypeName(uint32_t type) {
  static const char *const kNames[] = {"system memory",          "memory-mapped I/O", "I/O",         "firmware device",
                                       "memory-mapped I/O port", "reserved memory",   "reserved I/O"};
  return type < std::size(kNames) ? kNames[type] : "resource type " + std::to_string(type);
}

// The boot mode values have gaps, so a switch is used and not an indexed table. For "unknown", the
// boot_mode field still shows the number beside it.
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

namespace {

// The bytes of [address, address + length) where the list can be read, or
// nullptr.
using HobBytes = std::function<const uint8_t *(uint64_t address, uint64_t length)>;

// Each step proves the header readable, then the whole HOB, and only then calls visit, so a
// visitor may read all HobLength bytes of a HOB other than the end marker. The bytes are used
// where they lie, and the pointer is good only during the call.
std::string walk(uint64_t address, const HobBytes &bytes,
                 const std::function<void(uint64_t, const EFI_HOB_GENERIC_HEADER &)> &visit) {
  for (size_t count = 0; count < kMaxHobs; count++) {
    const uint8_t *header = bytes(address, sizeof(EFI_HOB_GENERIC_HEADER));
    if (header == nullptr) return "a HOB at " + image::hexText(address) + " lies outside RAM";
    const auto &hob = *reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(header);
    // The end marker is exempt because nothing beyond its header is used, so a wrong length there
    // does not spoil a complete list.
    if (hob.HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && bytes(address, hob.HobLength) == nullptr) {
      return "the HOB at " + image::hexText(address) + " reaches outside RAM";
    }
    // Visited before the length test below, so a HOB that is too short still appears in the
    // decoded list as the last one seen.
    visit(address, hob);
    if (hob.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return "";
    // Without this stop a length of 0 would visit the same HOB until the limit, and a length of 4
    // would step into the middle of a header.
    if (hob.HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return "the HOB at " + image::hexText(address) + " is shorter than its header";
    }
    address += hob.HobLength;
  }
  // Reached when the limit is used up with no end marker, as with a very long or damaged list.
  return "more than " + std::to_string(kMaxHobs) + " HOBs";
}

HobBytes boardRam() {
  const board::PhysicalMemory &memory = board::Board::instance().memory();
  // Captures the board's memory by reference, so the callback must not outlive the board. A RAM
  // address is used directly as a pointer in this process.
  return [&memory](uint64_t address, uint64_t length) -> const uint8_t * {
    return memory.isRam(address, length) ? reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address)) : nullptr;
  };
}

// Shared by both decodeHobList overloads, which differ only in the callback. A walk that stops
// early yields both a non-empty error and the HOBs gathered up to that point.
DecodedHobList decode(uint64_t address, const HobBytes &bytes, const std::vector<image::ModuleFile> &modules) {
  DecodedHobList list;
  list.address = static_cast<uint32_t>(address);
  list.error = walk(address, bytes, [&](uint64_t at, const EFI_HOB_GENERIC_HEADER &hob) {
    DecodedHob decoded;
    decoded.address = static_cast<uint32_t>(at);
    decoded.type = hob.HobType;
    decoded.length = hob.HobLength;
    // This test is what allows decodeFields to load whole records. A HOB that fails it is still
    // listed, with a summary that says why it has no fields.
    if (hob.HobLength < recordSize(hob.HobType)) {
      decoded.summary =
          "shorter than its record: " + sizeText(hob.HobLength) + " of " + sizeText(recordSize(hob.HobType)) + " bytes";
    } else {
      decodeFields(hob, modules, decoded);
    }
    list.hobs.push_back(std::move(decoded));
  });
  return list;
}

}  // namespace

// For callers that want the raw HOBs; the address the inner walk supplies is dropped.
std::string walkHobList(uint64_t address, const std::function<void(const EFI_HOB_GENERIC_HEADER &)> &visit) {
  return walk(address, boardRam(), [&](uint64_t, const EFI_HOB_GENERIC_HEADER &hob) { visit(hob); });
}

DecodedHobList decodeHobList(uint64_t address, const std::vector<image::ModuleFile> &modules) {
  return decode(address, boardRam(), modules);
}

DecodedHobList decodeHobList(image::ByteView list, uint64_t address, const std::vector<image::ModuleFile> &modules) {
  // The callback captures the arguments by reference, which works because decode finishes before
  // this function returns.
  return decode(
      address,
      [&](uint64_t at, uint64_t length) -> const uint8_t * {
        // Subtracts instead of adding so that a huge address or length cannot wrap past the test.
        // With 0x100 bytes at 0x1000, a request at 0x10f8 passes for 8 bytes and fails for 16, as
        // only 8 remain.
        if (at < address || at - address > list.size() || length > list.size() - (at - address)) return nullptr;
        return list.data() + (at - address);
      },
      modules);
}

}  // namespace peisim
