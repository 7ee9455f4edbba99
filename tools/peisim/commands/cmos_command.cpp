// peisim cmos [FLASH] [--boots N] [--cmos FILE] [--json]: boots the image N
// times with a power cycle before each boot (RAM lost, the clock chip kept)
// and shows after each what the chip holds and what the CMOS manager made
// of it: its status bits, checksum, address and the bytes the boot changed;
// after the last boot all 256 bytes and every token's value.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "board/board.h"
#include "image/hex_text.h"
#include "ppi/cmos_manager.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/board_settings.h"
#include "tools/peisim/inputs/cmos_file.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/model/cmos_view.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using image::hexText;
using nlohmann::ordered_json;

struct CmosArguments {
  std::string flash;
  std::string cmos;
  unsigned boots = 1;
  bool json = false;
};

uint32_t managerAddressIn(const CmosBytes &bytes) {
  uint32_t value = 0;
  for (unsigned i = 0; i < 4; i++) value = value << 8 | bytes[CMOS_MANAGER_ADDRESS_REGISTER + i];
  return value;
}

uint16_t storedChecksum(const CmosBytes &bytes) {
  return static_cast<uint16_t>(bytes[CMOS_TOKEN_REGISTER(CMOS_TOKEN_CHECKSUM_HIGH)] << 8 |
                               bytes[CMOS_TOKEN_REGISTER(CMOS_TOKEN_CHECKSUM_LOW)]);
}

std::string byteHex(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof(text), "%02X", value);
  return text;
}

std::vector<CmosBoot> runBoots(const CmosArguments &arguments) {
  board::Board &board = board::Board::instance();
  FlashInput image = loadFlashInput(arguments.flash, FlashUse::kBoot);
  startCmos(arguments.cmos, board);
  board.loadFlash(image.flash);
  board::BootOptions options;
  options.boot_volume = image.boot_volume;
  applyBoardSettings(image.board, image.name,
                     {.fresh_cmos = arguments.cmos.empty() || !std::filesystem::exists(arguments.cmos)}, board,
                     options);
  std::vector<CmosBoot> boots;
  for (unsigned number = 1; number <= arguments.boots; number++) {
    CmosBoot boot;
    boot.number = number;
    boot.before = board.cmos().contents();
    board::BootReport report = board.boot(options);
    boot.after = board.cmos().contents();
    boot.end = board::describe(report.end);
    boot.clock = decodeClock(boot.after);
    // The boot's records are read before the next power cycle clears RAM.
    boot.manager = inspectCmosManager(inspectBoot(report, image.modules));
    boot.tokens = decodeTokens(boot.manager, boot.after);
    boots.push_back(std::move(boot));
  }
  if (!arguments.cmos.empty()) saveCmosFile(arguments.cmos, board.cmos());
  return boots;
}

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

ordered_json bootJson(const CmosBoot &boot) {
  ordered_json out;
  out["boot"] = boot.number;
  out["end"] = boot.end;
  out["clock"] = {{"time", boot.clock.time}, {"bcd", boot.clock.bcd}, {"24_hour", boot.clock.hours_24}};
  out["manager"] = boot.manager ? managerJson(*boot.manager, boot.after) : ordered_json(nullptr);
  ordered_json changed = ordered_json::array();
  for (size_t reg = 0; reg < boot.after.size(); reg++) {
    if (boot.before[reg] != boot.after[reg]) {
      changed.push_back({{"register", reg}, {"before", boot.before[reg]}, {"after", boot.after[reg]}});
    }
  }
  out["changed"] = changed;
  out["cmos"] = boot.after;
  ordered_json tokens = ordered_json::array();
  for (const CmosToken &token : boot.tokens) {
    tokens.push_back({{"token", token.token},
                      {"register", token.reg},
                      {"position", token.position},
                      {"width", token.width},
                      {"value", token.value},
                      {"use", token.use}});
  }
  out["tokens"] = tokens;
  return out;
}

// "7:0" for a whole byte, "3" for one bit, "5:4" for a field.
std::string bitsText(const CmosToken &token) {
  unsigned last = token.position + token.width - 1;
  return token.width == 1 ? std::to_string(token.position)
                          : std::to_string(last) + ":" + std::to_string(token.position);
}

// The tokens that lie in a register, with what the manager keeps there.
std::string tokensAt(const std::vector<CmosToken> &tokens, size_t reg) {
  std::string out;
  for (const CmosToken &token : tokens) {
    if (token.reg != reg) continue;
    out += (out.empty() ? "" : ", ") + hexText(token.token, 4) + (token.use.empty() ? "" : " (" + token.use + ")");
  }
  return out;
}

std::string bootText(const CmosBoot &boot, unsigned total) {
  std::string out = "Boot " + std::to_string(boot.number) + " of " + std::to_string(total) + ": " + boot.end + "\n";
  TextTable facts({{""}, {""}});
  facts.addRow({"Clock", boot.clock.time + " (" + (boot.clock.bcd ? "BCD" : "binary") + ", " +
                             (boot.clock.hours_24 ? "24-hour" : "12-hour") + ")"});
  if (boot.manager) {
    const CmosManagerState &manager = *boot.manager;
    const EFI_GUID manager_guid = CMOS_MANAGER_PPI_GUID;
    facts.addRow({"Manager", guidLabel(manager_guid) + " at " + hexAddress(manager.address) +
                                 (manager.hob ? ", its HOB at " + hexAddress(*manager.hob) : ", no HOB")});
    std::string bits;
    for (const std::string &name : statusBitNames(manager.status)) bits += " " + name;
    facts.addRow({"Status", hexAddress(manager.status) + (bits.empty() ? "" : ":" + bits)});
    facts.addRow({"Checksum",
                  "computed " + hexText(manager.checksum, 4) + ", stored " + hexText(storedChecksum(boot.after), 4)});
    facts.addRow({"Address", hexAddress(managerAddressIn(boot.after)) + " in registers " +
                                 hexText(CMOS_MANAGER_ADDRESS_REGISTER, 2) + "-" +
                                 hexText(CMOS_MANAGER_ADDRESS_REGISTER + 3, 2)});
  } else {
    facts.addRow({"Manager", "none installed"});
  }
  out += facts.render(2);

  TextTable changes({{"Register"}, {"Before"}, {"After"}, {"Tokens"}});
  for (size_t reg = 0; reg < boot.after.size(); reg++) {
    if (boot.before[reg] == boot.after[reg]) continue;
    changes.addRow(
        {hexText(reg, 2), hexText(boot.before[reg], 2), hexText(boot.after[reg], 2), tokensAt(boot.tokens, reg)});
  }
  out += "  Bytes changed: " + (changes.empty() ? std::string("none\n") : std::to_string(changes.rows()) + "\n");
  if (!changes.empty()) out += changes.render(4);
  return out;
}

std::string contentsText(const CmosBoot &boot) {
  std::ostringstream out;
  out << "CMOS after boot " << boot.number << " (0x00-0x7F through 0x70/0x71, 0x80-0xFF through 0x72/0x73):\n";
  out << "       ";
  for (unsigned column = 0; column < 16; column++) out << "  " << std::hex << std::uppercase << column;
  out << std::dec << "\n";
  for (unsigned row = 0; row < 16; row++) {
    out << "  " << hexText(row * 16, 2) << " ";
    for (unsigned column = 0; column < 16; column++) out << " " << byteHex(boot.after[row * 16 + column]);
    out << "\n";
  }
  TextTable tokens({{"Token"}, {"Register"}, {"Bits"}, {"Value"}, {"Use"}});
  for (const CmosToken &token : boot.tokens) {
    tokens.addRow(
        {hexText(token.token, 4), hexText(token.reg, 2), bitsText(token), hexText(token.value, 2), token.use});
  }
  out << "\nTokens (" << boot.tokens.size() << "):\n" << tokens.render(2);
  return out.str();
}

void runCmos(const CmosArguments &arguments) {
  std::vector<CmosBoot> boots = runBoots(arguments);
  if (arguments.json) {
    ordered_json out = jsonEnvelope("cmos", flashInputName(arguments.flash));
    out["boots"] = ordered_json::array();
    for (const CmosBoot &boot : boots) out["boots"].push_back(bootJson(boot));
    std::cout << out.dump(2) << "\n";
    return;
  }
  for (const CmosBoot &boot : boots) std::cout << bootText(boot, arguments.boots) << "\n";
  std::cout << contentsText(boots.back());
}

}  // namespace

CLI::App *addCmosCommand(CLI::App &app) {
  auto arguments = std::make_shared<CmosArguments>();
  CLI::App *command = app.add_subcommand(
      "cmos",
      "Boot a flash image (the demo image without one) N times, the clock chip kept across the power cycles, "
      "and show the chip's bytes, its clock and what the CMOS manager made of them");
  addFlashArgument(*command, arguments->flash);
  command->add_option("--boots", arguments->boots, "Boots in a row, each after a power cycle (default 1)")
      ->check(CLI::Range(1u, 100u));
  command->add_option("--cmos", arguments->cmos,
                      "256-byte CMOS file: loaded before the first boot (a fresh chip when missing), saved after "
                      "the last");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runCmos(*arguments); });
  return command;
}

}  // namespace peisim
