/*
 * Resolves an address to a place a person can read. CodeLocator::locate names the board region
 * first, then the loaded image, section and symbol, and asks the host's dynamic linker only when
 * the address lies in neither an image nor board memory. Symbols are cached per debug file in the
 * locator, and locationText makes one line of the result. The region strings are shared: inCode
 * and locationText compare them literally, so their spelling has to stay the same in all three.
 */
#include "tools/peisim/model/code_location.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "board/board.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "image/pe_reader.h"
#include "tools/peisim/model/firmware_memory.h"

// Bounds of this program's own code, from the linker.
extern "C" char __executable_start[];
extern "C" char etext[];

namespace peisim {

namespace {

constexpr uint32_t kCodeSection = 0x00000020;     // IMAGE_SCN_CNT_CODE
constexpr uint32_t kExecuteSection = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
// locate uses this to turn a TE offset into an RVA: with 0x200 bytes stripped, offset 0x300
// becomes 0x300 + 0x200 - 0x28 = 0x4D8.
constexpr uint64_t kTeHeaderSize = 40;

const board::MemoryRegion *boardRegion(uint64_t address) {
  const board::PhysicalMemory &memory = board::Board::instance().memory();
  for (const board::MemoryRegion *region :
       {&memory.flash(), &memory.tempRam(), &memory.permanentRam(), &memory.pciExpress()}) {
    if (region->contains(address)) return region;
  }
  return nullptr;
}

std::string demangled(const char *name) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A plain C
  // name does not demangle and is returned as it is.
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// The image of the boot that holds the address: the latest load covering
// it, as pages are never freed.
const LoadedImage *imageHolding(const DispatchLog &log, uint64_t address) {
  for (auto it = log.images.rbegin(); it != log.images.rend(); ++it) {
    // Comparing the difference avoids address + size, which could wrap; the first test keeps the
    // difference from going below zero. An image of 0x1000 bytes at 0x80000 holds 0x80FFF but not
    // 0x81000.
    if (address >= it->address && address - it->address < it->size) return &*it;
  }
  return nullptr;
}

}  // namespace

bool CodeLocation::inCode() const {
  // For an image the section's flag decides, whatever region it lies in, so an address in its
  // headers or data is not code.
  if (image) return image->code;
  return region == "peisim" || region == "host library";
}

const std::vector<image::PeSymbol> &CodeLocator::symbolsOf(const std::string &path) {
  // A file that is absent or does not parse is cached as an empty list, so it is not tried again.
  // The returned reference survives later insertions, as std::map does not move its elements.
  auto found = symbols_.find(path);
  if (found != symbols_.end()) return found->second;
  std::vector<image::PeSymbol> symbols;
  // With an error code the file test reports trouble as false instead of throwing.
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) {
    try {
      symbols = image::readPeSymbols(image::readFile(path));
    } catch (const image::ImageError &) {
      // A debug file that does not parse names nothing.
    }
  }
  return symbols_.emplace(path, std::move(symbols)).first->second;
}

CodeLocation CodeLocator::locate(uint64_t address) {
  CodeLocation location;
  location.address = address;
  const board::MemoryRegion *region = boardRegion(address);
  location.region = region != nullptr ? region->name : "unmapped";
  if (const LoadedImage *loaded = imageHolding(log_, address)) {
    ImagePlace place;
    place.peim = loaded->peim;
    place.base = loaded->address;
    place.offset = address - loaded->address;
    try {
      // Only the board's memory is read, however large the image claims to be.
      uint64_t readable = readableLength(loaded->address, loaded->size);
      const auto *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(loaded->address));
      image::PeImage pe = image::parsePeImage(image::ByteView(bytes, readable));
      // A TE image's offsets count from its header, RVAs from the stripped one.
      if (pe.is_te) place.offset = place.offset + pe.stripped_size - kTeHeaderSize;
      for (const image::PeSection &section : pe.sections) {
        // Either size may be the larger one, by file padding or by zero-filled data, so the larger
        // bounds the section: 0x1800 virtual and 0x1A00 raw give 0x1A00.
        uint64_t extent = std::max(section.virtual_size, section.raw_size);
        // The loop runs on after a match, so where sections overlap the last one in the table
        // names the place.
        if (place.offset < section.virtual_address || place.offset - section.virtual_address >= extent) continue;
        place.section = section.name;
        place.code = (section.characteristics & (kCodeSection | kExecuteSection)) != 0;
      }
    } catch (const image::ImageError &) {
      // Headers the loader accepted but the tools do not: no section then.
    }
    // The symbol lookup needs the RVA, so it has to follow the TE correction above.
    place.debug_file = loaded->symbol_file;
    if (const image::PeSymbol *symbol = image::symbolAt(symbolsOf(place.debug_file), place.offset)) {
      place.symbol = symbol->name;
      place.symbol_offset = place.offset - symbol->rva;
    }
    location.image = place;
    return location;
  }
  // Board memory that no image covers is fully described by its region's name.
  if (location.region != "unmapped") return location;
  Dl_info info{};
  auto *pointer = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
  // The linker's bounds mark this program's code even when dladdr finds no name for it; the end is
  // exclusive.
  bool own = address >= reinterpret_cast<uintptr_t>(__executable_start) && address < reinterpret_cast<uintptr_t>(etext);
  if (own) location.region = "peisim";
  if (dladdr(pointer, &info) != 0) {
    if (!own) location.region = "host library";
    if (info.dli_sname != nullptr) {
      location.host_symbol =
          demangled(info.dli_sname) + " + " + image::hexText(address - reinterpret_cast<uintptr_t>(info.dli_saddr));
    } else if (!own && info.dli_fname != nullptr) {
      // Without a symbol the library's file name is the best description left.
      location.host_symbol = info.dli_fname;
    }
  }
  return location;
}

std::string locationText(const CodeLocation &location) {
  std::string text = image::hexText(location.address, 8);
  if (location.image) {
    const ImagePlace &place = *location.image;
    // A PEIM without a name is shown by its GUID.
    std::string name = place.peim.name.empty() ? image::formatGuid(place.peim.guid) : place.peim.name;
    text += ": " + name + " + " + image::hexText(place.offset);
    std::string detail = place.section.empty() ? "headers" : place.section;
    if (!place.section.empty() && !place.code) detail += ", data";
    if (!place.symbol.empty()) detail += ", " + place.symbol + " + " + image::hexText(place.symbol_offset);
    text += " (" + detail + ")";
    return text + " in " + location.region;
  }
  if (location.region == "peisim") {
    return text + ": peisim's own code (core or board)" +
           (location.host_symbol.empty() ? "" : ", " + location.host_symbol);
  }
  if (location.region == "host library") return text + ": " + location.host_symbol;
  if (location.region == "unmapped") return text + ", where the board has no memory";
  return text + " in " + location.region;
}

}  // namespace peisim
