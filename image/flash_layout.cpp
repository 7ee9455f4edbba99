/*
 * Writes the flash layout table, makes entries for it from flash addresses, and reads it back for
 * display. An entry of size 0 ends the table, so the writer and flashLayoutEntry both refuse that
 * size, and the reader stops at it.
 */
#include "image/flash_layout.h"

#include "image/byte_order.h"
#include "image/hex_text.h"

namespace image {

namespace {

constexpr size_t kEntrySize = sizeof(FLASH_LAYOUT_ENTRY);

struct AttributeName {
  uint32_t bit;
  const char *name;
};

// Names are reported in this order, and a bit without a row here is shown as hex.
constexpr AttributeName kAttributeNames[] = {
    {FLASH_LAYOUT_ATTR_PRE_MEMORY, "pre-memory"},
    {FLASH_LAYOUT_ATTR_POST_MEMORY, "post-memory"},
    {FLASH_LAYOUT_ATTR_DXE, "dxe"},
    {FLASH_LAYOUT_ATTR_COPY_TO_RAM, "copy-to-ram"},
    {FLASH_LAYOUT_ATTR_NO_RECOVERY, "no-recovery"},
    {FLASH_LAYOUT_ATTR_NESTED_VOLUME, "nested"},
};

}  // namespace

Bytes encodeFlashLayout(const std::vector<FLASH_LAYOUT_ENTRY> &entries) {
  // The extra entry stays zeroed and so serves as the terminator.
  Bytes out((entries.size() + 1) * kEntrySize, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Size == 0)
      throw ImageError("layout entry " + std::to_string(i) + " has size 0, which ends the table");
    storeLe(out.data() + i * kEntrySize, entries[i]);
  }
  return out;
}

FLASH_LAYOUT_ENTRY flashLayoutEntry(const FlashImage &flash, uint64_t address, uint64_t size, uint32_t attributes) {
  // Comparing size with the room left up to the top avoids the overflow that address + size could
  // have. The range then lies in a part whose size is 32 bits wide, so the casts below lose
  // nothing.
  if (size == 0 || address < flash.base() || address >= flash.top() || size > flash.top() - address) {
    throw ImageError(hexText(size) + " bytes at " + hexText(address) + " are not inside the flash part " +
                     hexText(flash.base()) + ".." + hexText(flash.top() - 1));
  }
  return {.BaseAddress = address,
          .Offset = static_cast<uint32_t>(address - flash.base()),
          .Size = static_cast<uint32_t>(size),
          .Reserved = 0,
          .Attributes = attributes};
}

FlashLayoutInfo readFlashLayout(ByteView table) {
  FlashLayoutInfo info;
  // Trailing bytes too few for a whole entry are not read.
  for (size_t at = 0; at + kEntrySize <= table.size(); at += kEntrySize) {
    auto entry = loadLe<FLASH_LAYOUT_ENTRY>(table.data() + at);
    if (entry.Size == 0) {
      info.terminated = true;
      return info;
    }
    info.entries.push_back(entry);
  }
  // Reached only when no entry of size 0 was found; terminated stays false and the entries read so
  // far are kept.
  info.error = "the table has no terminating entry of size 0 within its " + std::to_string(table.size()) +
               " bytes; the firmware publishes nothing from it";
  return info;
}

std::vector<std::string> flashLayoutAttributeNames(uint32_t attributes) {
  std::vector<std::string> names;
  uint32_t known = 0;
  for (const AttributeName &attribute : kAttributeNames) {
    known |= attribute.bit;
    if ((attributes & attribute.bit) != 0) names.emplace_back(attribute.name);
  }
  // Unknown bits are joined into one value: 0x300 left over gives a single name, not two.
  if ((attributes & ~known) != 0) names.push_back(hexText(attributes & ~known));
  return names;
}

}  // namespace image
