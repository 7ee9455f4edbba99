/*
 * Walks the bytes of a file's PEI depex section and writes them out as text, with the state of
 * each operand, then picks one reason why the result is false. explainDepex gets the section
 * through fileSections, judges PUSH operands against the PPI history and BEFORE and AFTER operands
 * against the file names from volumeFiles. Both helpers read live memory, so they check a range
 * with readableMemory before they lay a view over it.
 */
#include "tools/peisim/model/depex_explanation.h"

#include "image/depex.h"
#include "image/reader.h"
#include "pi_firmware_volume.h"
#include "tools/peisim/model/dispatch_log.h"
#include "tools/peisim/model/field_values.h"
#include "tools/peisim/model/firmware_memory.h"
#include "tools/peisim/model/guid_names.h"

namespace peisim {

namespace {

// Makes a view of the memory itself, with no copy and no check: the caller has to have found the
// whole range readable.
image::ByteView memoryAt(uint64_t address, uint64_t size) {
  return {reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address)), static_cast<size_t>(size)};
}

// The file's sections as the board's memory holds them.
std::vector<image::SectionInfo> fileSections(uint64_t file) {
  std::optional<EFI_FFS_FILE_HEADER> header = loadRecord<EFI_FFS_FILE_HEADER>(file);
  if (!header) return {};
  uint32_t size = EFI_SIZE24(header->Size);
  // The size includes the header, so a file no larger than that has no sections. Testing this
  // first also keeps the subtraction below from wrapping.
  if (size <= sizeof(EFI_FFS_FILE_HEADER) || !readableMemory(file, size)) return {};
  return image::readSections(memoryAt(file + sizeof(EFI_FFS_FILE_HEADER), size - sizeof(EFI_FFS_FILE_HEADER)));
}

// The names of the files of the volume, when it can be read.
std::optional<std::set<std::string>> volumeFiles(uint64_t volume) {
  std::optional<EFI_FIRMWARE_VOLUME_HEADER> header = loadRecord<EFI_FIRMWARE_VOLUME_HEADER>(volume);
  if (!header || !readableMemory(volume, header->FvLength)) return std::nullopt;
  std::set<std::string> names;
  for (const image::FileInfo &file : image::readVolume(memoryAt(volume, header->FvLength)).files) {
    names.insert(image::formatGuid(file.name));
  }
  return names;
}

std::string labelOf(const EFI_GUID &guid) {
  std::optional<std::string> name = guidName(guid);
  return guidLabel(guid, name.value_or(""));
}

}  // namespace

std::optional<DepexExplanation> explainDepex(uint64_t file, uint64_t volume, const PpiHistory &ppis) {
  std::vector<image::SectionInfo> sections = fileSections(file);
  const image::SectionInfo *section = image::findSection(sections, EFI_SECTION_PEI_DEPEX);
  if (section == nullptr) return std::nullopt;
  const image::Bytes &code = section->data;
  DepexExplanation out;
  std::optional<std::set<std::string>> neighbours;
  bool ordering = false;
  std::string waiting;
  for (size_t at = 0; at < code.size(); at++) {
    uint8_t opcode = code[at];
    bool takes_guid = opcode == EFI_DEP_PUSH || opcode == EFI_DEP_BEFORE || opcode == EFI_DEP_AFTER;
    // When fewer than 16 bytes follow, the opcode is printed alone and the bytes after it are read
    // as opcodes in turn. at is below code.size(), so the subtraction cannot wrap.
    if (!takes_guid || code.size() - at - 1 < sizeof(EFI_GUID)) {
      out.expression += (out.expression.empty() ? "" : " ") + image::disassembleDepex(image::ByteView(&code[at], 1));
      continue;
    }
    DepexOperand operand;
    operand.opcode = opcode == EFI_DEP_PUSH ? "PUSH" : opcode == EFI_DEP_BEFORE ? "BEFORE" : "AFTER";
    operand.guid = image::loadGuid(&code[at + 1]);
    operand.label = labelOf(operand.guid);
    std::string text = image::formatGuid(operand.guid);
    if (opcode == EFI_DEP_PUSH) {
      operand.state = ppis.at_end.contains(text) ? "installed"
                      : ppis.ever.contains(text) ? "installed, then gone"
                                                 : "never installed";
      if (operand.state != "installed") {
        waiting += (waiting.empty() ? "" : ", ") + operand.label + " (" + operand.state + ")";
      }
    } else {
      ordering = true;
      // The volume is read at most once, at the first operand that needs it.
      if (!neighbours) neighbours = volumeFiles(volume).value_or(std::set<std::string>{});
      operand.state = neighbours->contains(text) ? "in this volume" : "not in this volume";
    }
    out.expression +=
        (out.expression.empty() ? "" : " ") + operand.opcode + " " + operand.label + " (" + operand.state + ")";
    out.operands.push_back(operand);
    // The loop's own increment steps over the opcode: an operand at 0 puts the next opcode at 17.
    at += sizeof(EFI_GUID);
  }

  std::string fault = image::peiDepexFault(code);
  // Ordering opcodes come before the general fault so that the reason names the operand. ordering
  // is set only where such an operand is also recorded, so the loop finds one.
  if (ordering) {
    for (const DepexOperand &operand : out.operands) {
      if (operand.opcode == "PUSH") continue;
      out.why = operand.opcode + " " + operand.label + " (" + operand.state + "): a PEI depex has no " +
                operand.opcode + ", so the core finds it false";
      break;
    }
  } else if (!fault.empty()) {
    out.why = "malformed, so the core finds it false: " + fault;
  } else if (!waiting.empty()) {
    out.why = "waiting for " + waiting;
  } else {
    // Reached, for example, when a PPI is installed but the expression negates it with NOT.
    out.why = "false with its operands as they are";
  }
  return out;
}

}  // namespace peisim
