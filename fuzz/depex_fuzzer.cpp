// libFuzzer harness: any bytes as a dependency expression, evaluated by the
// core against a PPI database holding some of four PPIs (the first byte
// picks which), and compared with a model written from the evaluator's
// rules: eager, since looking a PPI up changes nothing. A different answer
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/depex.h"
#include "fuzz/support/fuzz_core.h"
#include "fuzz/support/guarded_bytes.h"
#include "pi_firmware_volume.h"

namespace {

// The seeds push these GUIDs; the first input byte says which are installed.
constexpr EFI_GUID kPpis[4] = {
    {0xD0E00001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}},
    {0xD0E00002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}},
    {0xD0E00003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}},
    {0xD0E00004, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x04}},
};
constexpr uint8_t kPpiInterface = 0;
constexpr size_t kStackLimit = 256;

bool installed(const uint8_t *guid, uint8_t mask) {
  for (unsigned i = 0; i < 4; i++) {
    if ((mask & (1u << i)) != 0 && std::memcmp(guid, &kPpis[i], sizeof(EFI_GUID)) == 0) return true;
  }
  return false;
}

// The evaluator's rules: opcodes until END, FALSE for any malformed
// expression, including one that runs out before END.
bool model(const uint8_t *code, size_t length, uint8_t mask) {
  std::vector<bool> stack;
  for (size_t at = 0; at < length;) {
    uint8_t opcode = code[at++];
    switch (opcode) {
      case EFI_DEP_PUSH:
        if (stack.size() == kStackLimit || length - at < sizeof(EFI_GUID)) return false;
        stack.push_back(installed(code + at, mask));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  uint8_t mask = data[0];
  fuzz::FuzzCore core(false);
  for (unsigned i = 0; i < 4; i++) {
    if ((mask & (1u << i)) != 0) core.installPpi(kPpis[i], &kPpiInterface);
  }
  fuzz::HeapBytes expression(data + 1, size - 1);
  bool result = PeiEvaluateDepex(core.services(), expression.data(), expression.size()) != FALSE;
  if (result != model(expression.data(), expression.size(), mask)) __builtin_trap();
  return 0;
}
