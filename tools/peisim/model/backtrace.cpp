#include "tools/peisim/model/backtrace.h"

#include <filesystem>
#include <map>

#include "image/pe_reader.h"
#include "tools/peisim/model/firmware_memory.h"

namespace peisim {

namespace {

// A walk this long has lost the chain, or met a recursion shown folded.
constexpr size_t kMaxFrames = 512;

struct FrameRecord {
  uint64_t saved_frame;
  uint64_t return_address;
};

// Where a module's debug file is linked: the file's own ImageBase.
std::optional<uint64_t> linkedBase(const std::string &debug_file) {
  try {
    return image::parsePeImage(image::readFile(debug_file)).image_base;
  } catch (const image::ImageError &) {
    return std::nullopt;
  }
}

// The source lines of every frame, one addr2line run for each file.
void addSourceLines(std::vector<BacktraceFrame> &frames) {
  struct Lookup {
    DebugFormat format;
    std::vector<uint64_t> addresses;
  };
  std::map<std::string, Lookup> lookups;
  std::vector<std::pair<std::string, uint64_t>> wanted(frames.size());
  std::map<std::string, std::optional<uint64_t>> bases;
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  for (size_t index = 0; index < frames.size(); index++) {
    const BacktraceFrame &frame = frames[index];
    // A return address lies after its call: the call's own line is before it.
    uint64_t at = index == 0 ? frame.address : frame.address - 1;
    if (frame.location.image && !frame.location.image->debug_file.empty()) {
      const std::string &file = frame.location.image->debug_file;
      if (!bases.contains(file)) bases[file] = linkedBase(file);
      if (!bases[file]) continue;
      uint64_t linked = *bases[file] + (at - frame.location.address + frame.location.image->offset);
      wanted[index] = {file, linked};
      lookups.try_emplace(file, Lookup{DebugFormat::kPe, {}}).first->second.addresses.push_back(linked);
    } else if (frame.location.region == "peisim" && !program.empty()) {
      wanted[index] = {program, at};
      lookups.try_emplace(program, Lookup{DebugFormat::kElf, {}}).first->second.addresses.push_back(at);
    }
  }
  std::map<std::string, std::map<uint64_t, SourceLine>> found;
  for (const auto &[file, lookup] : lookups) found[file] = sourceLines(file, lookup.format, lookup.addresses);
  for (size_t index = 0; index < frames.size(); index++) {
    const auto &[file, address] = wanted[index];
    if (file.empty()) continue;
    auto line = found[file].find(address);
    if (line != found[file].end()) frames[index].source = line->second;
  }
}

// A call instruction ends just before the address: a direct call (E8 and
// four bytes), or an indirect one (FF /2, two to seven bytes long).
bool followsACall(uint64_t address) {
  if (address < 7 || !readableMemory(address - 7, 7)) return false;
  const auto *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
  if (bytes[-5] == 0xE8) return true;
  for (int length : {2, 3, 6, 7}) {
    if (bytes[-length] == 0xFF && ((bytes[1 - length] >> 3) & 7) == 2) return true;
  }
  return false;
}

}  // namespace

std::vector<BacktraceFrame> walkBacktrace(const board::Registers &registers, CodeLocator &locator) {
  std::vector<uint64_t> addresses = {registers.rip};
  // A leaf routine may keep no frame of its own: its caller's return is
  // then still where the call left it, on top of the stack.
  std::optional<uint64_t> top = loadRecord<uint64_t>(registers.rsp);
  std::optional<FrameRecord> first = loadRecord<FrameRecord>(registers.rbp);
  if (top && followsACall(*top) && locator.locate(*top).inCode() && (!first || first->return_address != *top)) {
    addresses.push_back(*top);
  }
  // Each frame's pointer leads to the one it was called from, higher on
  // the same stack; a chain that leaves readable memory or turns down ends.
  for (uint64_t frame = registers.rbp; addresses.size() < kMaxFrames;) {
    std::optional<FrameRecord> record = loadRecord<FrameRecord>(frame);
    if (!record || record->return_address == 0) break;
    addresses.push_back(record->return_address);
    if (record->saved_frame <= frame) break;
    frame = record->saved_frame;
  }
  std::vector<BacktraceFrame> frames;
  for (uint64_t address : addresses) {
    if (!frames.empty() && frames.size() > 1 && frames.back().address == address) {
      frames.back().repeats++;
      continue;
    }
    frames.push_back({address, locator.locate(address), std::nullopt, 1});
  }
  addSourceLines(frames);
  // The walk ends where the board started the firmware: below lie the
  // board's own frames and the C library.
  for (size_t index = 1; index < frames.size(); index++) {
    const BacktraceFrame &frame = frames[index];
    bool board = frame.location.region == "host library" ||
                 (frame.source &&
                  (frame.source->function.rfind("board::", 0) == 0 || frame.source->function.rfind("board_", 0) == 0));
    if (board) {
      frames.resize(index);
      break;
    }
  }
  return frames;
}

}  // namespace peisim
