/*
 * Shows what one boot did to the CMOS bytes: the clock, the state of the CMOS manager, the changed
 * bytes and the tokens with their bit fields. The contents before and after the boot are compared
 * to find changes, and the stored checksum and manager address are taken from the contents after
 * it. Change and token records are built once and feed both the JSON and the text tables. The full
 * dump of the contents is a separate text, so the per-boot text can stay short.
 */
#include "tools/peisim/render/cmos_view.h"

#include <cstdio>
#include <sstream>

#include "image/hex_text.h"
#include "ppi/cmos_manager.h"
#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using image::hexText;
using nlohmann::ordered_json;

// Always two digits and no 0x, which keeps the columns of the dump even: 10 gives "0A". Two digits
// and the terminator fit the buffer for every byte value.
std::string byteHex(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof(text), "%02X", value);
  return text;
}

// Puts the manager's own figures beside those read from the CMOS bytes, so a mismatch in the
// checksum or the address can be seen. The caller chooses the bytes; they should be from the same
// moment as the manager state, the end of the boot.
ordered_json managerJson(const CmosManagerState &manager, const CmosBytes &bytes) {
  ordered_json out;
  out["address"] = manager.address;
  out["status"] = {{"value", manager.status}, {"bits", statusBitNames(manager.status)}};
  out["checksum"] = {{"computed", manager.checksum}, {"stored", storedChecksum(bytes)}};
  out["address_in_cmos"] = managerAddressIn(bytes);
  out["hob"] = manager.hob ? ordered_json(*manager.hob) : ordered_json(nullptr);
  out["persistent"] = manager.persistent;
  out["no_checksum"] = manager.no_checksum;
  return out;
}

// "7:0" for a whole byte, "3" for one bit, "5:4" for a field.
std::string bitsText(const CmosToken &token) {
  // The highest bit of the field. Position 4 with width 2 gives 4 + 2 - 1 = 5 and the text "5:4".
  // The width has to be at least 1.
  unsigned last = token.position + token.width - 1;
  return token.width == 1 ? std::to_string(token.position)
                          : std::to_string(last) + ":" + std::to_string(token.position);
}

// The time, or for a clock that counts nothing it could (a chip that lost
// its power) the bytes of its fields, seconds first.
std::string clockText(const CmosBoot &boot) {
  if (boot.clock.valid) return boot.clock.time;
  std::string bytes;
  // hexText puts 0x in front; dropping two characters leaves plain digit pairs separated by
  // spaces.
  for (uint8_t reg : kClockRegisters) bytes += (bytes.empty() ? "" : " ") + hexText(boot.after[reg], 2).substr(2);
  return "not a valid time: seconds to century read " + bytes;
}

// The tokens that lie in a register, with what the manager keeps there.
std::string tokensAt(const std::vector<CmosToken> &tokens, size_t reg) {
  std::string out;
  for (const CmosToken &token : tokens) {
    // Several tokens can share a register as bit fields, so the search goes on after a match and
    // joins them with commas. A register without tokens gives an empty string.
    if (token.reg != reg) continue;
    out += (out.empty() ? "" : ", ") + hexText(token.token, 4) + (token.use.empty() ? "" : " (" + token.use + ")");
  }
  return out;
}

// The bytes the boot changed, each with the tokens that lie in it.
std::vector<Record> changeRecords(const CmosBoot &boot) {
  std::vector<Record> records;
  for (size_t reg = 0; reg < boot.after.size(); reg++) {
    // Compares contents, not accesses: a byte rewritten with its old value is not listed. The
    // index runs over the size of after, so before must have as many bytes.
    if (boot.before[reg] == boot.after[reg]) continue;
    Record &record = records.emplace_back();
    record.add("register", reg, hexText(reg, 2)).add("before", boot.before[reg], hexText(boot.before[reg], 2));
    record.add("after", boot.after[reg], hexText(boot.after[reg], 2)).text("tokens", tokensAt(boot.tokens, reg));
  }
  return records;
}

std::vector<Record> tokenRecords(const CmosBoot &boot) {
  std::vector<Record> records;
  for (const CmosToken &token : boot.tokens) {
    Record &record = records.emplace_back();
    record.add("token", token.token, hexText(token.token, 4)).add("register", token.reg, hexText(token.reg, 2));
    // Position and width stay separate for programs, while the text table uses only the combined
    // bits form.
    record.json("position", token.position).json("width", token.width).text("bits", bitsText(token));
    record.add("value", token.value, hexText(token.value, 2)).add("use", token.use, token.use);
  }
  return records;
}

}  // namespace

ordered_json cmosBootJson(const CmosBoot &boot) {
  ordered_json out;
  out["boot"] = boot.number;
  out["end"] = boot.end;
  out["clock"] = {{"time", boot.clock.time},
                  {"bcd", boot.clock.bcd},
                  {"24_hour", boot.clock.hours_24},
                  {"valid", boot.clock.valid}};
  // Null when the boot left no manager; otherwise its stored values come from the same bytes as
  // the "cmos" member below.
  out["manager"] = boot.manager ? managerJson(*boot.manager, boot.after) : ordered_json(nullptr);
  out["changed"] = recordsJson(changeRecords(boot));
  out["cmos"] = boot.after;
  out["tokens"] = recordsJson(tokenRecords(boot));
  return out;
}

std::string cmosBootText(const CmosBoot &boot, unsigned total) {
  std::string out = "Boot " + std::to_string(boot.number) + " of " + std::to_string(total) + ": " + boot.end + "\n";
  TextTable facts({{""}, {""}});
  facts.addRow({"Clock", clockText(boot) + " (" + (boot.clock.bcd ? "BCD" : "binary") + ", " +
                             (boot.clock.hours_24 ? "24-hour" : "12-hour") + ")"});
  if (boot.manager) {
    const CmosManagerState &manager = *boot.manager;
    const EFI_GUID manager_guid = CMOS_MANAGER_PPI_GUID;
    facts.addRow({"Manager", guidLabel(manager_guid) + " at " + hexAddress(manager.address) +
                                 (manager.hob ? ", its HOB at " + hexAddress(*manager.hob) : ", no HOB")});
    std::string bits;
    // Each name brings its own leading space, so the list can follow the colon directly, and a
    // status with no named bits shows just the number.
    for (const std::string &name : statusBitNames(manager.status)) bits += " " + name;
    facts.addRow({"Status", hexAddress(manager.status) + (bits.empty() ? "" : ":" + bits)});
    facts.addRow({"Checksum",
                  "computed " + hexText(manager.checksum, 4) + ", stored " + hexText(storedChecksum(boot.after), 4)});
    // The address as kept in CMOS, in four consecutive registers. The Manager row shows where the
    // manager really is, so the two rows can be compared.
    facts.addRow({"Address", hexAddress(managerAddressIn(boot.after)) + " in registers " +
                                 hexText(CMOS_MANAGER_ADDRESS_REGISTER, 2) + "-" +
                                 hexText(CMOS_MANAGER_ADDRESS_REGISTER + 3, 2)});
  } else {
    facts.addRow({"Manager", "none installed"});
  }
  out += facts.render(2);

  // Kept in a variable because the count and the table both use it.
  std::vector<Record> changes = changeRecords(boot);
  out += "  Bytes changed: " + (changes.empty() ? std::string("none\n") : std::to_string(changes.size()) + "\n");
  if (!changes.empty()) {
    out += recordsText({{"register", "Register"}, {"before", "Before"}, {"after", "After"}, {"tokens", "Tokens"}},
                       changes, 4);
  }
  return out;
}

std::string cmosContentsText(const CmosBoot &boot) {
  std::ostringstream out;
  out << "CMOS after boot " << boot.number << " (0x00-0x7F through 0x70/0x71, 0x80-0xFF through 0x72/0x73):\n";
  // Seven spaces match the start of a row: two spaces, four characters such as 0x10, and one
  // space. Each column then takes three characters in the heading and in the rows.
  out << "       ";
  for (unsigned column = 0; column < 16; column++) out << "  " << std::hex << std::uppercase << column;
  // The hex setting stays with the stream, so it is undone here. Otherwise the token count further
  // down would print in hex, 16 tokens as "10".
  out << std::dec << "\n";
  for (unsigned row = 0; row < 16; row++) {
    out << "  " << hexText(row * 16, 2) << " ";
    // Row 7, column 15 is index 127, the last byte reached through the first port pair. The loops
    // run to index 255, so the contents must hold 256 bytes.
    for (unsigned column = 0; column < 16; column++) out << " " << byteHex(boot.after[row * 16 + column]);
    out << "\n";
  }
  out << "\nTokens (" << boot.tokens.size() << "):\n"
      << recordsText(
             {{"token", "Token"}, {"register", "Register"}, {"bits", "Bits"}, {"value", "Value"}, {"use", "Use"}},
             tokenRecords(boot));
  return out.str();
}

}  // namespace peisim
