// libFuzzer harness: any bytes as a dependency expression, evaluated by the
// core against a PPI database holding some of four PPIs (the first byte
// picks which), and by the image tools' evaluator, written as plainly as
// the rules read: eager, since looking a PPI up changes nothing. A
// different answer is a finding. The tools' text of the expression, where
// every opcode has a word, must assemble to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/depex.h"
#include "fuzz/support/fuzz_core.h"
#include "fuzz/support/guarded_bytes.h"
#include "image/bytes.h"
#include "image/depex.h"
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

bool installed(const EFI_GUID &guid, uint8_t mask) {
  for (unsigned i = 0; i < 4; i++) {
    if ((mask & (1u << i)) != 0 && std::memcmp(&guid, &kPpis[i], sizeof(EFI_GUID)) == 0) return true;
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
  image::ByteView code(expression.data(), expression.size());
  if (result != image::evaluateDepex(code, [mask](const EFI_GUID &guid) { return installed(guid, mask); })) {
    __builtin_trap();
  }
  std::string text = image::disassembleDepex(code);
  if (!code.empty() && text.find("0x") == std::string::npos && text.find("<truncated>") == std::string::npos) {
    image::Bytes again = image::assembleDepex(text);
    if (again.size() != code.size() || !std::equal(again.begin(), again.end(), code.begin())) __builtin_trap();
  }
  return 0;
}
