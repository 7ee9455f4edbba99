// libFuzzer harness: any bytes as a debug message (format and argument
// items) formatted into a buffer of any size, and as status code data
// turned into text. The formatter's output and count are compared with a
// model written from its rules; pointer arguments are pointed at strings
// and a GUID the harness places in board memory, null now and then.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/guarded_bytes.h"
#include "pei_services.h"
#include "statuscode/format_text.h"
#include "statuscode/status_code_text.h"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// clang-format off
const char *const kWarnings[] = {"EFI_SUCCESS", "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                 "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL"};
const char *const kInterruptWarnings[] = {"EFI_WARN_INTERRUPT_SOURCE_PENDING", "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"};
const char *const kErrors[] = {
    "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED", "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY", "EFI_DEVICE_ERROR", "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL", "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND", "EFI_ACCESS_DENIED", "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING", "EFI_TIMEOUT", "EFI_NOT_STARTED", "EFI_ALREADY_STARTED", "EFI_ABORTED", "EFI_ICMP_ERROR",
    "EFI_TFTP_ERROR", "EFI_PROTOCOL_ERROR", "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA"};
const char *const kFileErrors[] = {"EFI_END_OF_FILE", "EFI_INVALID_LANGUAGE"};
const char *const kInterruptErrors[] = {"EFI_INTERRUPT_PENDING", "EFI_REQUEST_UNLOAD_IMAGE", "EFI_NOT_AVAILABLE_YET"};
const char *const kDatabaseErrors[] = {"EFI_DBE_EOF", "EFI_DBE_BOF"};
// clang-format on

// The status's name: its top three bits pick the class, the low 29 bits
// index the class's rows.
const char *statusName(uint32_t status) {
  uint32_t index = status & 0x1FFFFFFF;
  auto row = [&](uint32_t first, uint32_t count, const char *const *names) -> const char * {
    return index >= first && index - first < count ? names[index - first] : nullptr;
  };
  if ((status & 0x80000000) == 0) {
    return (status & 0x20000000) != 0 ? row(0, 2, kInterruptWarnings) : row(0, 5, kWarnings);
  }
  if ((status & 0x20000000) != 0) return row(0, 3, kInterruptErrors);
  if ((status & 0x40000000) != 0) return row(1, 2, kDatabaseErrors);
  const char *name = row(1, 28, kErrors);
  return name != nullptr ? name : row(0x1F, 2, kFileErrors);
}

struct Conversion {
  char pad = ' ';
  bool width_item = false;
  uint64_t width = 0;
  bool is_long = false;
  char letter = 0;
};

// Parses the conversion after a '%'; returns the offset after it.
size_t parse(const char *format, size_t at, Conversion &c) {
  if (format[at] == '0') {
    c.pad = '0';
    at++;
  }
  if (format[at] == '*') {
    c.width_item = true;
    at++;
  } else {
    // Any width past the buffer gives the same text.
    for (; format[at] >= '0' && format[at] <= '9'; at++)
      c.width = std::min<uint64_t>(c.width * 10 + (format[at] - '0'), 1000);
  }
  if (format[at] == 'l') {
    c.is_long = true;
    at++;
  }
  c.letter = format[at];
  return c.letter == 0 ? at : at + 1;
}

bool takesPointer(char letter) { return std::strchr("saSgG", letter) != nullptr && letter != 0; }
size_t itemsOf(const Conversion &c) {
  if (takesPointer(c.letter) || c.letter == 'c' || c.letter == 'r') return 1;
  if (c.letter == 'd' || c.letter == 'i' || c.letter == 'x' || c.letter == 'X') return c.is_long ? 2 : 1;
  return 0;
}

std::string number(uint64_t magnitude, bool negative, unsigned base, bool capitals, uint64_t width, char pad) {
  const char *digits = capitals ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) text.insert(text.begin(), '-');
  if (text.size() < width) text.insert(0, width - text.size(), pad);
  return text;
}

std::string guidText(const EFI_GUID &g, bool capitals) {
  char text[40];
  std::snprintf(text, sizeof(text),
                capitals ? "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"
                         : "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                g.Data4[6], g.Data4[7]);
  return text;
}

// The whole text, uncut; the buffer keeps its first room - 1 characters.
std::string model(const char *format, const uint32_t *items, size_t count) {
  size_t next = 0;
  auto take = [&]() -> uint32_t { return next < count ? items[next++] : (next++, 0u); };
  std::string out;
  for (size_t at = 0; format[at] != 0;) {
    char character = format[at++];
    if (character != '%') {
      out += character;
      continue;
    }
    Conversion c;
    at = parse(format, at, c);
    uint64_t width = std::min<uint64_t>(c.width_item ? take() : c.width, 1000);  // past the buffer either way
    uint64_t value = 0;
    size_t wanted = itemsOf(c);
    if (wanted >= 1) value = take();
    if (wanted == 2) value |= uint64_t{take()} << 32;
    const void *pointer = reinterpret_cast<const void *>(static_cast<uintptr_t>(value));
    switch (c.letter) {
      case 0: break;
      case 's':
      case 'a': out += pointer != nullptr ? static_cast<const char *>(pointer) : "(null)"; break;
      case 'S':
        if (pointer == nullptr) {
          out += "(null)";
        } else {
          for (const auto *w = static_cast<const uint16_t *>(pointer); *w != 0; w++) out += static_cast<char>(*w);
        }
        break;
      case 'c': out += static_cast<char>(value & 0xFF); break;
      case 'g':
      case 'G':
        out += pointer != nullptr ? guidText(*static_cast<const EFI_GUID *>(pointer), c.letter == 'G') : "(null)";
        break;
      case 'r': {
        const char *name = statusName(static_cast<uint32_t>(value));
        out += name != nullptr ? std::string(name)
                               : "Status Code(" + number(value & 0xFFFFFFFF, false, 16, true, 0, ' ') + ")";
        break;
      }
      case 'd':
      case 'i': {
        int64_t signed_value = c.is_long ? static_cast<int64_t>(value) : static_cast<int32_t>(value);
        uint64_t magnitude = signed_value < 0 ? 0 - static_cast<uint64_t>(signed_value) : signed_value;
        out += number(magnitude, signed_value < 0, 10, false, width, c.pad);
        break;
      }
      case 'x':
      case 'X': out += number(value, false, 16, c.letter == 'X', width, c.pad); break;
      default: out += c.letter; break;
    }
  }
  return out;
}

// Board memory the pointer arguments lead to.
struct Pool {
  uint32_t narrow[3];  // "pei", a text from the input, ""
  uint32_t wide[2];    // "AB", a text from the input
  uint32_t guid;
};

// Points every item a pointer conversion takes at something of its kind.
void aimPointers(const char *format, std::vector<uint32_t> &items, const Pool &pool) {
  size_t next = 0;
  for (size_t at = 0; format[at] != 0;) {
    if (format[at++] != '%') continue;
    Conversion c;
    at = parse(format, at, c);
    if (c.width_item) next++;
    size_t wanted = itemsOf(c);
    if (takesPointer(c.letter) && next < items.size()) {
      uint32_t pick = items[next];
      uint32_t aimed = c.letter == 'S'                        ? pool.wide[pick % 2]
                       : (c.letter == 'g' || c.letter == 'G') ? pool.guid
                                                              : pool.narrow[pick % 3];
      items[next] = pick % 7 == 0 ? 0 : aimed;
    }
    next += wanted;
  }
}

std::string cut(const std::string &text, size_t room) { return text.substr(0, room - 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Layout: room (1 byte), item count (1 byte), the items, then a format and
  // a text for the pool, separated by a NUL.
  if (size < 2 || size > 4096) return 0;
  size_t room = data[0] + 1;
  size_t count = std::min<size_t>(data[1], (size - 2) / 4);
  std::vector<uint32_t> items(count);
  if (count != 0) std::memcpy(items.data(), data + 2, count * 4);
  std::string rest(reinterpret_cast<const char *>(data + 2 + count * 4), size - 2 - count * 4);
  size_t nul = rest.find('\0');
  std::string format = rest.substr(0, nul);
  std::string text = nul == std::string::npos ? "" : rest.substr(nul + 1);
  text = text.substr(0, text.find('\0'));

  // Pool: strings and a GUID in board memory at 32-bit addresses.
  std::vector<uint8_t> pool_bytes;
  Pool pool{};
  auto add = [&](const void *bytes, size_t length) {
    uint32_t address = fuzz::kInputAddress + 0x10000 + static_cast<uint32_t>(pool_bytes.size());
    const auto *from = static_cast<const uint8_t *>(bytes);
    pool_bytes.insert(pool_bytes.end(), from, from + length);
    while (pool_bytes.size() % 8 != 0) pool_bytes.push_back(0);
    return address;
  };
  pool.narrow[0] = add("pei", 4);
  pool.narrow[1] = add(text.c_str(), text.size() + 1);
  pool.narrow[2] = add("", 1);
  const uint16_t ab[] = {'A', 'B', 0};
  pool.wide[0] = add(ab, sizeof(ab));
  std::vector<uint16_t> wide(text.begin(), text.end());
  wide.push_back(0);
  pool.wide[1] = add(wide.data(), wide.size() * 2);
  const EFI_GUID guid = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};
  pool.guid = add(&guid, sizeof(guid));
  fuzz::BoardBytes placed(fuzz::kInputAddress + 0x10000, pool_bytes.data(), pool_bytes.size());

  aimPointers(format.c_str(), items, pool);
  fuzz::HeapBytes format_copy(reinterpret_cast<const uint8_t *>(format.c_str()), format.size() + 1);
  std::vector<char> buffer(room, '\x7F');
  UINTN written = FormatTextItems(buffer.data(), room, reinterpret_cast<const CHAR8 *>(format_copy.data()),
                                  items.empty() ? nullptr : items.data(), items.size());
  std::string expected = cut(model(format.c_str(), items.data(), items.size()), room);
  require(written == expected.size() && buffer[written] == '\0');
  require(std::memcmp(buffer.data(), expected.data(), expected.size()) == 0);

  // The same message as debug data of a status code: 24 items, the format
  // at offset 120; then the error line of a code without data.
  std::vector<uint8_t> record(STATUS_DEBUG_FORMAT_OFFSET + format.size() + 1, 0);
  const EFI_GUID debug_guid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
  std::memcpy(record.data() + offsetof(EFI_STATUS_CODE_DATA, Type), &debug_guid, sizeof(debug_guid));
  std::vector<uint32_t> area(items);
  area.resize(STATUS_DEBUG_ARGUMENT_ITEMS, 0);
  aimPointers(format.c_str(), area, pool);
  std::memcpy(record.data() + STATUS_DEBUG_ARGUMENTS_OFFSET, area.data(), area.size() * 4);
  std::memcpy(record.data() + STATUS_DEBUG_FORMAT_OFFSET, format.c_str(), format.size());
  fuzz::HeapBytes debug(record.data(), record.size());
  char line[STATUS_CODE_TEXT_SIZE];
  uint32_t type = count > 0 ? items[0] : 0;
  uint32_t value = count > 1 ? items[1] : 0;
  // What the text holds is checked, whatever the status says.
  (void)StatusCodeToText(type, value, reinterpret_cast<const EFI_STATUS_CODE_DATA *>(debug.data()),
                         reinterpret_cast<CHAR8 *>(line));
  expected = cut(model(format.c_str(), area.data(), area.size()), STATUS_CODE_TEXT_SIZE);
  require(std::strlen(line) <= expected.size() && std::memcmp(line, expected.data(), expected.size()) == 0);

  line[0] = 0;  // as the router hands the buffer over
  (void)StatusCodeToText(type, value, nullptr, reinterpret_cast<CHAR8 *>(line));
  if ((type & 0xFF) == EFI_ERROR_CODE) {
    const uint32_t fields[] = {2u, type >> 24, value >> 24, (value >> 16) & 0xFF, value & 0xFFFF};
    expected = model("ERROR: Type:%X; Severity:%X; Class:%X; Subclass:%X; Operation: %X\n", fields, 5);
    require(std::string(line) == expected);
  } else {
    require(line[0] == 0);
  }
  return 0;
}
