// Where an address of a finished boot lies: which memory of the board, which
// loaded image and section at which offset, and which symbol when the
// image's debug file is known, or which routine of this program.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "image/pe_symbols.h"
#include "tools/peisim/model/dispatch_log.h"

namespace peisim {

struct ImagePlace {
  PeimName peim;
  uint64_t base = 0;    // where the image lies
  uint64_t offset = 0;  // RVA of the address within the image
  std::string section;  // empty when no section holds it (the headers)
  bool code = false;    // the section holds code
  std::string symbol;   // empty when the debug file is unknown or names nothing there
  uint64_t symbol_offset = 0;
  std::string debug_file;
};

struct CodeLocation {
  uint64_t address = 0;
  // "flash", "temporary RAM", "permanent RAM", "PCI configuration window",
  // "peisim" (this program: the core and the board), "host library", or
  // "unmapped".
  std::string region;
  std::optional<ImagePlace> image;
  std::string host_symbol;  // a routine of this program or a library, when known

  // Whether instructions may lie here: a code section of an image, or the
  // code of this program or its libraries.
  bool inCode() const;
};

// Finds addresses among the images a boot loaded; reads each debug file once.
class CodeLocator {
 public:
  explicit CodeLocator(const DispatchLog &log) : log_(log) {}
  CodeLocation locate(uint64_t address);

 private:
  const std::vector<image::PeSymbol> &symbolsOf(const std::string &path);

  const DispatchLog &log_;
  std::map<std::string, std::vector<image::PeSymbol>> symbols_;
};

// "FaultPeim + 0x412 (.text, ReadUnmapped + 0x2)" and the like.
std::string locationText(const CodeLocation &location);

}  // namespace peisim
