/*
 * Moves the clock chip's contents between a file and the emulated board, reporting size and write
 * failures under the --cmos option's name.
 */
#include "tools/peisim/inputs/cmos_file.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "image/bytes.h"

namespace peisim {

void loadCmosFile(const std::string &path, board::RtcCmos &chip) {
  std::error_code error;
  // Only a file known to be absent gives the factory state; if the existence check itself fails,
  // the read below is still tried.
  if (path.empty() || (!std::filesystem::exists(path, error) && !error)) {
    chip.restoreFactoryState();
    return;
  }
  image::Bytes bytes = image::readFile(path);
  if (bytes.size() != board::RtcCmos::kSize) {
    throw std::runtime_error("--cmos: " + path + " holds " + std::to_string(bytes.size()) +
                             " bytes; a CMOS file holds exactly " + std::to_string(board::RtcCmos::kSize));
  }
  // The fixed-size span requires exactly kSize bytes, which the check above ensures.
  chip.loadContents(std::span<const uint8_t, board::RtcCmos::kSize>(bytes.data(), bytes.size()));
}

void startCmos(const std::string &path, board::Board &board) {
  loadCmosFile(path, board.cmos());
  board.pci().setRtcPowerFailed(false);
}

void saveCmosFile(const std::string &path, const board::RtcCmos &chip) {
  try {
    image::replaceFile(path, chip.contents());
  } catch (const image::ImageError &error) {
    throw std::runtime_error(std::string("--cmos: ") + error.what());
  }
}

}  // namespace peisim
