/*
 * Turns a built flash image into a list of named byte ranges, and overwrites such a range in one
 * of three ways. demoRegions runs the finders over the image and passes on the ranges that are not
 * empty and fit inside it; applyDamage then writes to a buffer with no bounds check of its own.
 * Most finders parse the volumes, files and sections, while the two store finders start from fixed
 * addresses. Because of that parsing, regions should be gathered from an image that is still
 * undamaged.
 */
#include "scenarios/corrupt_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dvar_store.h"
#include "flash_layout_table.h"
#include "image/byte_order.h"
#include "image/dvar/dvar_copies.h"
#include "image/dvar/dvar_log.h"
#include "image/flash.h"
#include "image/hex_text.h"
#include "image/nvram/nvram_copy.h"
#include "image/pe_reader.h"
#include "image/reader.h"
#include "nvram.h"
#include "pe_image.h"

namespace scenarios {

namespace {

constexpr uint64_t kFlashTop = 0x100000000ull;

// The flash is mapped so that it ends at 4 GiB: an image of 0x100000 bytes starts at 0xFFF00000.
// Regions hold offsets from that start, and only their names show addresses.
uint64_t flashBase(const DemoImage &demo) { return kFlashTop - demo.flash.size(); }

std::string at(const DemoImage &demo, uint64_t offset) { return image::hexText(flashBase(demo) + offset); }

// Calls visit(file start in flash, file) for every file of every volume.
template <typename Visit>
void forEachFile(const DemoImage &demo, Visit &&visit) {
  for (const image::VolumeInfo &volume : image::findVolumes(demo.flash)) {
    for (const image::FileInfo &file : volume.files) visit(volume.offset + file.offset, file);
  }
}

std::vector<FlashRegion> volumeHeaders(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  for (const image::VolumeInfo &volume : image::findVolumes(demo.flash)) {
    regions.push_back(
        {"volume " + at(demo, volume.offset) + " header", "volume header", volume.offset, volume.header_length});
  }
  return regions;
}

std::vector<FlashRegion> fileHeaders(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  forEachFile(demo, [&](uint64_t start, const image::FileInfo &) {
    // The header region stops just short of the State byte, which gets a region of its own, so
    // damage to one leaves the other intact.
    regions.push_back(
        {"file " + at(demo, start) + " header", "file header", start, offsetof(EFI_FFS_FILE_HEADER, State)});
    regions.push_back(
        {"file " + at(demo, start) + " state", "file state", start + offsetof(EFI_FFS_FILE_HEADER, State), 1});
  });
  return regions;
}

std::vector<FlashRegion> sectionHeaders(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  forEachFile(demo, [&](uint64_t start, const image::FileInfo &file) {
    for (const image::SectionInfo &section : file.sections) {
      // The length below depends on the type alone, so without this check even a section of size 0
      // would yield a region.
      if (section.size == 0) continue;
      // Section offsets count from the end of the file header. For a file at 0x1000 with a section
      // at 0x20, the section header lies at 0x1000 + 0x18 + 0x20 = 0x1038.
      uint64_t offset = start + sizeof(EFI_FFS_FILE_HEADER) + section.offset;
      uint64_t length = section.type == EFI_SECTION_COMPRESSION    ? sizeof(EFI_COMPRESSION_SECTION)
                        : section.type == EFI_SECTION_GUID_DEFINED ? sizeof(EFI_GUID_DEFINED_SECTION)
                                                                   : sizeof(EFI_COMMON_SECTION_HEADER);
      regions.push_back({"section " + at(demo, offset) + " " + image::sectionTypeName(section.type) + " header",
                         "section header", offset, length});
    }
  });
  return regions;
}

// Calls visit(image start in flash, parsed image) for each PE32 or TE
// section lying directly in a file.
template <typename Visit>
void forEachImage(const DemoImage &demo, Visit &&visit) {
  forEachFile(demo, [&](uint64_t start, const image::FileInfo &file) {
    for (const image::SectionInfo &section : file.sections) {
      if (section.type != EFI_SECTION_PE32 && section.type != EFI_SECTION_TE) continue;
      uint64_t data = start + sizeof(EFI_FFS_FILE_HEADER) + section.offset + sizeof(EFI_COMMON_SECTION_HEADER);
      // An image that fails to parse is passed over and the walk goes on. The visitor runs inside
      // the try too, so an ImageError it throws ends the same way.
      try {
        visit(data, image::parsePeImage(section.data));
      } catch (const image::ImageError &) {
        // Not an image the tools read: nothing to aim at.
      }
    }
  });
}

std::vector<FlashRegion> imageHeaders(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  forEachImage(demo, [&](uint64_t data, const image::PeImage &pe) {
    // Both lengths run from the image's first byte to the end of its section table. A PE whose
    // optional header starts at 0x98 and takes 0xE0 bytes, with three section headers of 0x28,
    // gives 0x98 + 0xE0 + 0x78 = 0x1F0.
    uint64_t headers = pe.is_te ? sizeof(EFI_TE_IMAGE_HEADER) + pe.sections.size() * sizeof(EFI_IMAGE_SECTION_HEADER)
                                : pe.optional_header_offset + pe.size_of_optional_header +
                                      pe.sections.size() * sizeof(EFI_IMAGE_SECTION_HEADER);
    regions.push_back(
        {"image " + at(demo, data) + (pe.is_te ? " TE" : " PE") + " headers", "image header", data, headers});
  });
  return regions;
}

std::vector<FlashRegion> relocations(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  forEachImage(demo, [&](uint64_t data, const image::PeImage &pe) {
    if (pe.relocations.size == 0) return;
    // The directory gives an RVA, which can differ from the position in the file, so it is mapped
    // first; where no file offset comes back, the image adds no region.
    if (std::optional<uint32_t> offset = pe.fileOffsetOf(pe.relocations.rva, pe.relocations.size)) {
      regions.push_back(
          {"image " + at(demo, data) + " relocations", "relocations", data + *offset, pe.relocations.size});
    }
  });
  return regions;
}

std::vector<FlashRegion> nvramCopies(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  for (uint64_t address : {image::kNvramMainAddress, image::kNvramBackupAddress}) {
    // An image too small to reach down to this address has no such copy, and the unsigned
    // subtraction below would wrap around.
    if (address < flashBase(demo)) continue;
    uint64_t copy = address - flashBase(demo);
    std::string name = "NVRAM copy " + image::hexText(address);
    regions.push_back({name + " header", "nvram", copy, NVRAM_HEADER_SIZE});
    regions.push_back({name + " records", "nvram", copy + NVRAM_HEADER_SIZE, 0x400});
    // Measured back from the end of the copy, unlike the two ranges above, which count from its
    // start.
    regions.push_back({name + " GUID table", "nvram", copy + NVRAM_COPY_SIZE - 0x40, 0x40});
  }
  return regions;
}

std::vector<FlashRegion> dvarCopies(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  for (uint64_t address : {image::kDvarCopyAAddress, image::kDvarCopyBAddress}) {
    if (address < flashBase(demo)) continue;
    uint64_t copy = address - flashBase(demo);
    std::string name = "DVAR copy " + image::hexText(address);
    regions.push_back({name + " header", "dvar", copy, sizeof(DVAR_STORE_HEADER)});
    // A fixed stretch after the header, taken without looking at how much of it the records fill.
    regions.push_back({name + " records", "dvar", copy + sizeof(DVAR_STORE_HEADER), 0x200});
  }
  return regions;
}

// The boot volume's flash layout table: the entries after the section's
// subtype GUID, which decide what the firmware publishes.
std::vector<FlashRegion> layoutTable(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  constexpr EFI_GUID kLayoutFile = FLASH_LAYOUT_FILE_GUID;
  forEachFile(demo, [&](uint64_t start, const image::FileInfo &file) {
    if (std::memcmp(&file.name, &kLayoutFile, sizeof(EFI_GUID)) != 0) return;
    for (const image::SectionInfo &section : file.sections) {
      if (section.type != EFI_SECTION_FREEFORM_SUBTYPE_GUID) continue;
      // The section's size less its data's size is the length of everything before the data, here
      // the common header and the GUID. A section of 0x54 bytes with 0x40 of data starts its data
      // at 0x14.
      uint64_t data = start + sizeof(EFI_FFS_FILE_HEADER) + section.offset + section.size - section.data.size();
      regions.push_back({"layout table " + at(demo, data), "layout table", data, section.data.size()});
    }
  });
  return regions;
}

}  // namespace

// The order here is the order of the regions in demoRegions, kind after kind.
std::vector<RegionFinder> demoRegionFinders() {
  return {volumeHeaders, fileHeaders, sectionHeaders, imageHeaders, relocations, nvramCopies, dvarCopies, layoutTable};
}

std::vector<FlashRegion> demoRegions(const DemoImage &demo) {
  std::vector<FlashRegion> regions;
  for (const RegionFinder &find : demoRegionFinders()) {
    for (FlashRegion &region : find(demo)) {
      // Keeps applyDamage within the buffer, since the store finders use fixed lengths that they
      // don't hold against the flash size. A region that ends exactly at the last byte is kept.
      if (region.length != 0 && region.offset + region.length <= demo.flash.size()) regions.push_back(region);
    }
  }
  return regions;
}

std::string damageName(Damage damage) {
  switch (damage) {
    case Damage::kFlipBits: return "flip bits";
    case Damage::kZero: return "zero";
    case Damage::kErase: return "erase";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

void applyDamage(image::Bytes &flash, const FlashRegion &region, Damage damage) {
  for (uint64_t i = 0; i < region.length; i++) {
    uint8_t &byte = flash[region.offset + i];
    switch (damage) {
      // The flipped bit moves up with each byte and starts over after eight: masks 0x01, 0x02, up
      // to 0x80, then 0x01 again. Every byte of the region changes, and a second pass restores it.
      // A one-byte region has only bit 0 flipped, so 0xF8 becomes 0xF9.
      case Damage::kFlipBits: byte ^= static_cast<uint8_t>(1u << (i % 8)); break;
      case Damage::kZero: byte = 0x00; break;
      // Erased NOR flash reads as 0xFF; bytes that already hold it stay as they were.
      case Damage::kErase: byte = 0xFF; break;
    }
  }
}

}  // namespace scenarios
