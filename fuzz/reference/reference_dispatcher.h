// The dispatch of a layout as the core's rules describe it, written as
// plainly as they read: passes over the known volumes in order, a priori
// PEIMs first, every waiting depex evaluated on every pass, the switch to
// memory resuming after the PEIM that installed it, RegisterForShadow,
// volumes announced during a pass, callback and dispatch notifications. It
// keeps no window, no skip and no index, and shares nothing with the core
// but the records; dependency expressions it hands to the image tools'
// evaluator, which a fuzzer of its own holds to the core's. The
// differential fuzzer holds the core's shortcuts against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/reference/dispatch_layout.h"

namespace fuzz {

enum class StartKind : uint32_t { kDispatch = 0, kShadowPass = 1, kShadowNow = 2 };

struct PeimStart {
  uint32_t volume;  // index into the layout's volumes
  uint32_t peim;    // index into that volume's PEIMs, in flash order
  StartKind kind;
  uint32_t pass;  // counted from 1; a pass resumed after the switch keeps its number
  bool operator==(const PeimStart &) const = default;
};

struct DispatchOutcome {
  std::vector<PeimStart> starts;
  uint32_t passes = 0;
  // The scripts' PPIs and the core's two that they know (numbered as in
  // script_format.h), in the database's order, when dispatch ended.
  std::vector<uint32_t> ppis;
  bool operator==(const DispatchOutcome &) const = default;
};

DispatchOutcome referenceDispatch(const Layout &layout);

std::string describe(const DispatchOutcome &outcome);

}  // namespace fuzz
