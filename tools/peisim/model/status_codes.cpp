/*
 * Names and explains status codes from one constant table, searched by code type and value. The
 * lookup serves both the list of codes taken from a boot's events and the one-line label. The type
 * word is read in parts: the low byte is the code type, the top byte the severity, and the bits
 * between are shown as a number when set.
 */
#include "tools/peisim/model/status_codes.h"

#include "image/hex_text.h"
#include "status_code_values.h"

namespace peisim {

namespace {

// Code types as they stand in the low byte of a status code's type, which is what the lookup
// compares with.
constexpr uint32_t kProgress = 1;
constexpr uint32_t kError = 2;

// One entry of the table: the first two members are the key, the last is what the lookup returns.
struct Row {
  uint32_t code_type;
  uint32_t value;
  KnownStatusCode known;
};

// The # operator turns the constant's name as written into the text shown, so the name and the
// value in a row cannot drift apart.
#define NAMED(type, value, meaning, expected)  \
  Row {                                        \
    type, value, { #value, meaning, expected } \
  }

// clang-format off
constexpr Row kKnown[] = {
    NAMED(kProgress, PEI_CORE_PC_ENTRY_POINT, "the PEI core entered", nullptr),
    NAMED(kProgress, PEI_CORE_PC_HANDOFF_TO_NEXT, "the PEI core calls the DXE IPL", nullptr),
    NAMED(kProgress, PEI_MODULE_PC_RECOVERY_AUTO, "a recovery boot begins", nullptr),
    NAMED(kProgress, DXE_CORE_PC_ENTRY_POINT, "the DXE IPL enters the DXE core", nullptr),
    NAMED(kProgress, MEMORY_PC_SPD_READ, "the memory PEIM reads the modules' SPD", nullptr),
    NAMED(kProgress, MEMORY_PC_CONFIGURING, "the memory PEIM configures memory", nullptr),
    NAMED(kProgress, CHIPSET_PC_POST_MEMORY_NORTH_BRIDGE, "the host bridge is set up after memory", nullptr),
    NAMED(kError, PEI_CORE_EC_DXEIPL_NOT_FOUND, "no DXE IPL PPI when dispatch ended: the boot stops", nullptr),
    NAMED(kError, PEI_CORE_EC_RESET_NOT_AVAILABLE, "a reset was asked for, and no reset PPI is installed", nullptr),
    NAMED(kError, PEI_CORE_EC_MEMORY_NOT_INSTALLED, "dispatch ended without permanent memory", nullptr),
    NAMED(kError, PEI_CORE_EC_MEMORY_INSTALLED_TWICE, "permanent memory was installed a second time", nullptr),
    NAMED(kError, PEI_CORE_EC_SWITCH_FAILED, "no pool for the switch to permanent memory: the boot stops", nullptr),
    NAMED(kError, DXE_IPL_EC_NO_DXE_CORE, "no DXE core loaded from any volume", nullptr),
    NAMED(kError, DXE_IPL_EC_NO_S3_RESUME_PPI, "an S3 resume without an S3 resume PPI: the platform is reset", nullptr),
    NAMED(kError, DXE_IPL_EC_NO_RECOVERY_PPI, "a recovery boot without a recovery module PPI", nullptr),
    NAMED(kError, DXE_IPL_EC_RECOVERY_FAILED, "the recovery capsule did not load: the boot goes on as a normal one", nullptr),
    NAMED(kError, DXE_IPL_EC_S3_RESUME_FAILED, "the S3 resume came back: the platform is reset",
          "on an S3 resume of a board that keeps no sleep state, as the demo board"),
    NAMED(kError, MEMORY_EC_NONE_DETECTED, "no memory found", nullptr),
    NAMED(kError, CMOS_DEFAULTS_LOADED, "defaults loaded: CMOS held nothing the data store trusts",
          "on a first boot, on a fresh CMOS chip"),
};
// clang-format on

#undef NAMED

}  // namespace

std::optional<KnownStatusCode> knownStatusCode(uint32_t type, uint32_t value) {
  for (const Row &row : kKnown) {
    // Only the low byte of the type counts, so a code is found whatever its severity: 0x40000002
    // and 0x80000002 both match the error rows. The value must match in full.
    if (row.code_type == (type & 0xFF) && row.value == value) return row.known;
  }
  return std::nullopt;
}

const char *codeTypeName(uint32_t type) {
  switch (type & 0xFF) {
    case 1: return "progress";
    case 2: return "error";
    case 3: return "debug";
    default: return "code";
  }
}

// Builds the text from left to right: 0x40000002 gives "error", then " | minor" for the top byte,
// and nothing more because the middle bits are zero.
std::string statusCodeTypeText(uint32_t type) {
  std::string out = codeTypeName(type);
  uint32_t severity = type & 0xFF000000;
  switch (severity) {
    // No severity adds no text, so a plain type reads the same as codeTypeName gives it;
    // statusCodeLabel relies on that to drop its brackets.
    case 0: break;
    case 0x40000000: out += " | minor"; break;
    case 0x80000000: out += " | major"; break;
    case 0x90000000: out += " | unrecovered"; break;
    case 0xA0000000: out += " | uncontained"; break;
    // A severity without a name is shown as its byte: 0x50000000 is shifted down to 0x50.
    default: out += " | severity " + image::hexText(severity >> 24, 2); break;
  }
  // The middle bits stay in their positions, not shifted down, so the number can be compared with
  // the type word directly.
  if ((type & 0x00FFFF00) != 0) out += " | " + image::hexText(type & 0x00FFFF00, 8);
  return out;
}

std::vector<ReportedStatusCode> reportedStatusCodes(const std::vector<board::BoardEvent> &events) {
  std::vector<ReportedStatusCode> codes;
  for (size_t index = 0; index < events.size(); index++) {
    const board::BoardEvent &event = events[index];
    if (event.kind != board::EventKind::kStatusCodeBegin) continue;
    // The event's detail carries the type and its value the code. The index counts all board
    // events, not just status codes: codes at the second and fourth event get 1 and 3. A code
    // missing from the table is still listed, with no known entry.
    codes.push_back({event.detail, event.value, event.instance, index, knownStatusCode(event.detail, event.value)});
  }
  return codes;
}

// Puts the label together from the parts that apply: a code not in the table has no name and no
// meaning, even when the meaning is asked for, and a type with nothing beyond its code type gets
// no brackets.
std::string statusCodeLabel(uint32_t type, uint32_t value, bool meaning) {
  std::optional<KnownStatusCode> known = knownStatusCode(type, value);
  std::string out = std::string(codeTypeName(type)) + " code " + image::hexText(value, 8);
  if (known) out += " " + std::string(known->name);
  // The type split only where it says more than the code type.
  if (std::string split = statusCodeTypeText(type); split != codeTypeName(type)) out += " (" + split + ")";
  if (meaning && known) {
    out += ": " + std::string(known->meaning);
    if (known->expected != nullptr) out += " (expected " + std::string(known->expected) + ")";
  }
  return out;
}

}  // namespace peisim
