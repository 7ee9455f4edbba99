// Images for the image-tool tests: the compiled tiny module, and small
// hand-made PE32 images whose every field a test can choose.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/byte_order.h"
#include "image/bytes.h"
#include "pe_image.h"

namespace image_test {

// The PE32+ module compiled from fixtures/tiny_module.c; empty when the
// cross compiler is missing (tests using it skip then).
inline const image::Bytes &tinyModule() {
  static const image::Bytes bytes = [] {
#ifdef IMAGE_TEST_MODULE
    return image::readFile(IMAGE_TEST_MODULE);
#else
    return image::Bytes{};
#endif
  }();
  return bytes;
}

#define REQUIRE_TINY_MODULE() \
  if (image_test::tinyModule().empty()) GTEST_SKIP() << "no cross compiler: the tiny module was not built"

// A PE32 (IA32) image laid out as in memory: headers in the first 0x200
// bytes, one data section at RVA 0x200 (0x200 bytes), and, when relocation
// entries are given, a .reloc section at RVA 0x400 with one block for page
// 0x200.
struct SyntheticPe {
  uint32_t image_base = 0x00400000;
  uint16_t machine = IMAGE_FILE_MACHINE_I386;
  uint16_t characteristics = 0;
  std::vector<uint16_t> relocations;  // entries of the block for page 0x200
  uint32_t block_size_override = 0;   // SizeOfBlock when not 0

  static constexpr uint32_t kDataRva = 0x200;
  static constexpr uint32_t kRelocRva = 0x400;

  image::Bytes build() const {
    const bool with_relocs = !relocations.empty();
    const uint16_t sections = with_relocs ? 2 : 1;
    image::Bytes out(with_relocs ? 0x600 : 0x400, 0);
    EFI_IMAGE_DOS_HEADER dos{};
    dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = 0x40;
    std::memcpy(out.data(), &dos, sizeof(dos));
    EFI_IMAGE_NT_HEADERS32 nt{};
    nt.Signature = EFI_IMAGE_NT_SIGNATURE;
    nt.FileHeader.Machine = machine;
    nt.FileHeader.NumberOfSections = sections;
    nt.FileHeader.SizeOfOptionalHeader = sizeof(EFI_IMAGE_OPTIONAL_HEADER32);
    nt.FileHeader.Characteristics = characteristics;
    auto &opt = nt.OptionalHeader;
    opt.Magic = EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    opt.AddressOfEntryPoint = kDataRva;
    opt.BaseOfCode = kDataRva;
    opt.ImageBase = image_base;
    opt.SectionAlignment = 0x200;
    opt.FileAlignment = 0x200;
    opt.SizeOfImage = static_cast<uint32_t>(out.size());
    opt.SizeOfHeaders = 0x200;
    opt.Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
    opt.NumberOfRvaAndSizes = EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES;
    uint32_t block_size = static_cast<uint32_t>(8 + 2 * relocations.size());
    if (with_relocs) {
      opt.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {kRelocRva, block_size};
    }
    std::memcpy(out.data() + 0x40, &nt, sizeof(nt));
    EFI_IMAGE_SECTION_HEADER data{};
    std::memcpy(data.Name, ".data", 5);
    data.VirtualSize = 0x200;
    data.VirtualAddress = kDataRva;
    data.SizeOfRawData = 0x200;
    data.PointerToRawData = kDataRva;
    std::memcpy(out.data() + 0x40 + sizeof(nt), &data, sizeof(data));
    if (with_relocs) {
      EFI_IMAGE_SECTION_HEADER reloc = data;
      std::memcpy(reloc.Name, ".reloc", 6);
      reloc.VirtualAddress = reloc.PointerToRawData = kRelocRva;
      std::memcpy(out.data() + 0x40 + sizeof(nt) + sizeof(data), &reloc, sizeof(reloc));
      image::storeLe<uint32_t>(out.data() + kRelocRva, kDataRva);
      image::storeLe<uint32_t>(out.data() + kRelocRva + 4, block_size_override ? block_size_override : block_size);
      for (size_t i = 0; i < relocations.size(); ++i) {
        image::storeLe<uint16_t>(out.data() + kRelocRva + 8 + 2 * i, relocations[i]);
      }
    }
    return out;
  }
};

}  // namespace image_test
