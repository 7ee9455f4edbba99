#include "image/depex.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "image/byte_order.h"
#include "image/guid.h"
#include "pi_firmware_volume.h"

namespace image {

namespace {

struct Opcode {
  const char *word;
  uint8_t code;
  bool takes_guid;
};

constexpr Opcode kOpcodes[] = {
    {"BEFORE", EFI_DEP_BEFORE, true}, {"AFTER", EFI_DEP_AFTER, true},  {"PUSH", EFI_DEP_PUSH, true},
    {"AND", EFI_DEP_AND, false},      {"OR", EFI_DEP_OR, false},       {"NOT", EFI_DEP_NOT, false},
    {"TRUE", EFI_DEP_TRUE, false},    {"FALSE", EFI_DEP_FALSE, false}, {"END", EFI_DEP_END, false},
    {"SOR", EFI_DEP_SOR, false},
};

std::string upper(std::string word) {
  // The cast matters because toupper is undefined for negative values, which a plain char above
  // 0x7F may have.
  for (char &c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

}  // namespace

Bytes assembleDepex(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::vector<std::string> tokens;
  for (std::string word; words >> word;) tokens.push_back(word);

  Bytes out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string word = upper(tokens[i]);
    const Opcode *op = nullptr;
    for (const Opcode &candidate : kOpcodes) {
      if (word == candidate.word) op = &candidate;
    }
    if (op == nullptr) {
      throw ImageError("depex word " + std::to_string(i + 1) + ": unknown opcode \"" + tokens[i] + "\"");
    }
    out.push_back(op->code);
    if (!op->takes_guid) continue;
    if (i + 1 >= tokens.size()) {
      throw ImageError("depex word " + std::to_string(i + 1) + ": " + op->word + " needs a GUID after it");
    }
    // The message counts words from 1, so the GUID at index i + 1 is word i + 2.
    auto guid = tryParseGuid(tokens[i + 1]);
    if (!guid) {
      throw ImageError("depex word " + std::to_string(i + 2) + ": \"" + tokens[i + 1] + "\" is not a GUID after " +
                       op->word);
    }
    append(out, guidBytes(*guid));
    // Steps over the GUID word, which would otherwise be looked up as an opcode.
    ++i;
  }
  if (out.empty()) throw ImageError("empty dependency expression");
  return out;
}

std::string peiDepexFault(ByteView expression) {
  constexpr size_t kStackLimit = 256;
  size_t operands = 0;
  size_t word = 0;
  for (size_t at = 0; at < expression.size();) {
    uint8_t code = expression[at++];
    std::string where = "word " + std::to_string(++word) + ": ";
    switch (code) {
      case EFI_DEP_PUSH:
        if (expression.size() - at < sizeof(EFI_GUID)) return where + "PUSH is cut short: its GUID needs 16 bytes";
        at += sizeof(EFI_GUID);
        ++word;
        [[fallthrough]];
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        if (operands == kStackLimit) return where + "more than 256 operands";
        ++operands;
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR:
        if (operands < 2) {
          return where + (code == EFI_DEP_AND ? "AND" : "OR") + " needs two operands, and " +
                 (operands == 0 ? "none is" : "only one is") + " there";
        }
        --operands;
        break;
      case EFI_DEP_NOT:
        if (operands == 0) return where + "NOT needs an operand, and none is there";
        break;
      case EFI_DEP_END:
        if (operands != 1) {
          return where + "END needs exactly one operand left, and " +
                 (operands == 0 ? std::string("none is") : std::to_string(operands) + " are") + " there";
        }
        if (at != expression.size()) return "word " + std::to_string(word + 1) + ": nothing after END is read";
        return {};
      case EFI_DEP_BEFORE:
      case EFI_DEP_AFTER:
      case EFI_DEP_SOR: {
        const char *name = code == EFI_DEP_BEFORE ? "BEFORE" : code == EFI_DEP_AFTER ? "AFTER" : "SOR";
        return where + name + " is not for a PEI depex, which has only PUSH, AND, OR, NOT, TRUE, FALSE and END";
      }
      default: {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "0x%02X", code);
        return where + hex + " is no depex opcode";
      }
    }
  }
  return "no END: the expression must end with END";
}

std::string disassembleDepex(ByteView expression) {
  std::string text;
  for (size_t i = 0; i < expression.size(); ++i) {
    if (!text.empty()) text += ' ';
    uint8_t code = expression[i];
    const Opcode *op = nullptr;
    for (const Opcode &candidate : kOpcodes) {
      if (code == candidate.code) op = &candidate;
    }
    if (op == nullptr) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "0x%02X", code);
      text += hex;
      continue;
    }
    text += op->word;
    if (!op->takes_guid) continue;
    // The bytes after the opcode number size - i - 1, which cannot wrap because i < size. With 10
    // left after PUSH, 10 < 16 ends the text, since those bytes are operand data and not opcodes.
    if (expression.size() - i - 1 < sizeof(EFI_GUID)) {
      text += " <truncated>";
      break;
    }
    text += ' ' + formatGuid(loadGuid(expression.data() + i + 1));
    // With the loop's own step this moves 17 bytes, the opcode and its GUID.
    i += sizeof(EFI_GUID);
  }
  return text;
}

bool evaluateDepex(ByteView expression, const std::function<bool(const EFI_GUID &)> &installed) {
  constexpr size_t kStackLimit = 256;
  std::vector<bool> stack;
  for (size_t at = 0; at < expression.size();) {
    uint8_t opcode = expression[at++];
    switch (opcode) {
      case EFI_DEP_PUSH:
        if (stack.size() == kStackLimit || expression.size() - at < sizeof(EFI_GUID)) return false;
        stack.push_back(installed(loadGuid(expression.data() + at)));
        at += sizeof(EFI_GUID);
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR: {
        if (stack.size() < 2) return false;
        bool right = stack.back();
        stack.pop_back();
        stack.back() = opcode == EFI_DEP_AND ? stack.back() && right : stack.back() || right;
        break;
      }
      case EFI_DEP_NOT:
        if (stack.empty()) return false;
        stack.back() = !stack.back();
        break;
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        if (stack.size() == kStackLimit) return false;
        stack.push_back(opcode == EFI_DEP_TRUE);
        break;
      case EFI_DEP_END: return stack.size() == 1 && stack.back();
      default: return false;
    }
  }
  return false;
}

}  // namespace image
