#include "fuzz/reference/seed_layouts.h"

namespace fuzz {

namespace {

constexpr uint8_t kPermanentMemory = SAMPLE_SCRIPT_OWN_PPIS;
constexpr uint8_t kDxeIpl = SAMPLE_SCRIPT_OWN_PPIS + 1;

ScriptAction install(uint8_t ppi) { return {SAMPLE_SCRIPT_INSTALL, ppi, 0, 0}; }
ScriptAction reinstall(uint8_t old_ppi, uint8_t new_ppi) { return {SAMPLE_SCRIPT_REINSTALL, old_ppi, new_ppi, 0}; }
ScriptAction installMemory() { return {SAMPLE_SCRIPT_INSTALL_MEMORY, 0, 0, 0}; }
ScriptAction shadow() { return {SAMPLE_SCRIPT_SHADOW, 0, 0, 0}; }
ScriptAction announce(uint8_t volume) { return {SAMPLE_SCRIPT_ANNOUNCE, volume, 0, 0}; }
ScriptAction callback(uint8_t on, uint8_t installs) { return {SAMPLE_SCRIPT_NOTIFY, on, installs, 0}; }
ScriptAction dispatchNotify(uint8_t on, uint8_t installs) {
  return {SAMPLE_SCRIPT_NOTIFY, on, installs, SAMPLE_SCRIPT_NOTIFY_DISPATCH};
}

Depex waitFor(uint8_t ppi) { return {{{DepexStep::kPush, ppi}}}; }
Depex waitUntilGone(uint8_t ppi) { return {{{DepexStep::kPush, ppi}, {DepexStep::kNot}}}; }

LayoutPeim peim(std::optional<Depex> depex, std::vector<ScriptAction> first, std::vector<ScriptAction> later = {}) {
  return {std::move(depex), std::move(first), std::move(later)};
}

}  // namespace

std::vector<NamedLayout> seedLayouts() {
  std::vector<NamedLayout> seeds;

  // The demo's boot volume in its order, and the volume it announces.
  LayoutVolume boot;
  boot.apriori = std::vector<uint8_t>{0, 1, 2};
  boot.peims = {
      peim(std::nullopt, {}),                               // security
      peim(std::nullopt, {install(0)}),                     // provider
      peim(std::nullopt, {}),                               // boot mode
      peim(waitFor(1), {install(2)}),                       // consumer, of the late PPI
      peim(std::nullopt, {}),                               // deferred
      peim(std::nullopt, {shadow()}, {install(3)}),         // shadow
      peim(std::nullopt, {callback(kPermanentMemory, 4)}),  // told of memory
      peim(waitFor(0), {installMemory()}),                  // memory
      peim(waitFor(kPermanentMemory), {}),                  // relocation
      peim(std::nullopt, {announce(1)}),                    // volume announcer
  };
  LayoutVolume late;
  late.peims = {peim(std::nullopt, {install(1)}), peim(waitFor(5), {})};
  seeds.push_back({"demo", {{boot, late}}});

  // What memory brings, waited for before the memory PEIM.
  seeds.push_back(
      {"waiting_for_memory",
       {{LayoutVolume{.peims = {peim(waitFor(kPermanentMemory), {}), peim(std::nullopt, {installMemory()})}}}}});
  seeds.push_back({"waiting_for_hook_list_b",
                   {{LayoutVolume{.peims = {peim(waitFor(kDxeIpl), {install(0)}), peim(waitFor(0), {}),
                                            peim(std::nullopt, {installMemory()})}}}}});

  // A PEIM passed over, in the pass in which a later one installs memory,
  // waits on after the switch: what the memory PEIM installs starts it in
  // the pass after the resumed one.
  seeds.push_back({"passed_over_before_the_switch",
                   {{LayoutVolume{.peims = {peim(waitFor(1), {}), peim(waitFor(0), {installMemory(), install(1)}),
                                            peim(std::nullopt, {install(0)})}}}}});

  // A dispatch notification that installs what the PEIM before its PPI
  // waits for; a PEIM that waits until a PPI is replaced.
  seeds.push_back({"notifications",
                   {{LayoutVolume{.peims = {peim(waitFor(1), {}), peim(std::nullopt, {dispatchNotify(0, 1)}),
                                            peim(std::nullopt, {install(0)}), peim(waitFor(2), {}),
                                            peim(std::nullopt, {callback(1, 2)})}}}}});
  seeds.push_back({"reinstall",
                   {{LayoutVolume{.peims = {peim(std::nullopt, {install(0)}), peim(waitUntilGone(0), {install(3)}),
                                            peim(std::nullopt, {reinstall(0, 1)})}}}}});

  // Shadowing asked for after memory, and volumes SEC announces, one with
  // its a priori file behind its PEIMs.
  seeds.push_back({"shadow_after_memory",
                   {{LayoutVolume{.peims = {peim(waitFor(2), {}), peim(std::nullopt, {installMemory()}),
                                            peim(std::nullopt, {shadow()}, {install(2)})}}}}});
  LayoutVolume announced{.peims = {peim(waitFor(0), {}), peim(std::nullopt, {install(0)})},
                         .announced_by_sec = true,
                         .apriori = std::vector<uint8_t>{1, 70},
                         .apriori_last = true};
  seeds.push_back({"sec_volumes",
                   {{LayoutVolume{.peims = {peim(waitFor(0), {installMemory()})}}, announced,
                     LayoutVolume{.peims = {peim(std::nullopt, {})}}}}});
  return seeds;
}

}  // namespace fuzz
