/*
 * Applies a manifest's settings to the boot options and the board's CMOS contents. Choices marked
 * as given take precedence over the manifest's address width and boot mode. The RAM ranges are
 * checked first, so a mismatch throws before anything is changed.
 */
#include "tools/peisim/inputs/board_settings.h"

#include <array>
#include <stdexcept>

#include "scenarios/board_requests.h"
#include "scenarios/scenario.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

// An unset base passes. Otherwise base and size must both equal the board's, and size must be set
// because it is read without a test.
void checkRange(const std::string &source, const char *what, const std::optional<uint64_t> &base,
                const std::optional<uint64_t> &size, uint64_t board_base, uint64_t board_size) {
  if (!base || (*base == board_base && *size == board_size)) return;
  throw std::runtime_error(source + ": board." + what + " asks for " + rangeText(*base, *size) +
                           ", the emulated board has " + rangeText(board_base, board_size));
}

}  // namespace

void applyBoardSettings(const image::BoardSettings &settings, const std::string &source, const BootChoices &choices,
                        board::Board &board, board::BootOptions &options) {
  checkRange(source, "ram", settings.ram_base, settings.ram_size, board::kPermanentRamBase, board::kPermanentRamSize);
  checkRange(source, "temporary_ram", settings.temporary_ram_base, settings.temporary_ram_size, board::kTempRamBase,
             board::kTempRamSize);
  if (settings.address_width && !choices.address_width_given) {
    options.cpu.physical_address_bits = *settings.address_width;
  }
  // A manifest can turn this off but not on: false in options stays false even when the setting is
  // true.
  if (settings.gib_pages) options.cpu.gib_pages = options.cpu.gib_pages && *settings.gib_pages;
  if (settings.long_mode) options.cpu.long_mode = *settings.long_mode;
  if (choices.fresh_cmos && !settings.cmos.empty()) {
    // Starting from the chip's present contents keeps the bytes the manifest does not list.
    std::array<uint8_t, board::RtcCmos::kSize> bytes = board.cmos().contents();
    for (const auto &[offset, value] : settings.cmos) bytes[offset] = value;
    board.cmos().loadContents(bytes);
  }
  if (settings.boot_mode && !choices.boot_mode_given) {
    auto mode = scenarios::bootModeNames().find(*settings.boot_mode);
    if (mode == scenarios::bootModeNames().end()) {
      std::string names;
      for (const auto &[name, value] : scenarios::bootModeNames()) names += (names.empty() ? "" : ", ") + name;
      throw std::runtime_error(source + ": board.boot_mode \"" + *settings.boot_mode + "\" is none of " + names);
    }
    // Must follow the CMOS load above, which replaces the whole contents and could overwrite the
    // request.
    scenarios::requestBootMode(board.cmos(), mode->second);
  }
}

}  // namespace peisim
