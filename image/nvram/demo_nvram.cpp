/*
 * Builds two NVRAM store copies from one scripted log and places them in a flash image. Both
 * copies hold the same records in the same order and differ only in the last timeout update, 5 in
 * main and 3 in the backup. The defaults form a separate log with its own GUID table, flattened
 * into the data of one record, so GUID indices inside it refer to that inner table.
 */
#include "image/nvram/demo_nvram.h"

#include "image/nvram/nvram_copy.h"

namespace image {

namespace {

constexpr EFI_GUID kGlobalVariableGuid =
    EFI_GUID_INIT(0x8BE4DF61, 0x93CA, 0x11D2, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C);
constexpr EFI_GUID kSetupGuid = SETUP_VARIABLE_GUID;
constexpr EFI_GUID kDefaultsGuid = DEFAULTS_VARIABLE_GUID;

Bytes setupData(uint8_t seed) {
  Bytes data(SETUP_VARIABLE_SIZE);
  // Wraps modulo 256: with seed 1, byte 37 is 1 + 259 = 260, stored as 4.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(seed + i * 7);
  return data;
}

NvarLog demoDefaults() {
  NvarLog defaults;
  defaults.add({.name = u"Setup", .guid = kSetupGuid, .data = setupData(0)});
  defaults.add({.name = u"Timeout", .guid = kGlobalVariableGuid, .data = {10, 0}, .options = {.runtime = true}});
  defaults.add({.name = u"BootState", .guid = kSetupGuid, .data = {0}});
  return defaults;
}

NvarLog demoLog(uint8_t timeout) {
  NvarLog log;
  NvarLog::RecordId setup = log.add({.name = u"Setup", .guid = kSetupGuid, .data = setupData(1)});
  log.add({.name = u"Timeout", .guid = kGlobalVariableGuid, .data = {10, 0}, .options = {.runtime = true}});
  log.add({.name = u"Lang",
           .guid = kGlobalVariableGuid,
           .data = {'e', 'n', 'g', 0},
           .encoding = NameEncoding::kAscii,
           .options = {.runtime = true, .ext = NvarExtHeader{.checksum = true}}});
  // The board has booted before: the next phase left the counter's high half.
  log.add(
      {.name = u"MonotonicCounter", .guid = kGlobalVariableGuid, .data = {3, 0, 0, 0}, .options = {.runtime = true}});
  log.add({.name = u"StdDefaults", .guid = kDefaultsGuid, .data = demoDefaults().defaultSet()});
  // A later boot changed the setup once and the timeout twice.
  log.update(setup, setupData(2));
  // Record ids count up from 0 in call order, so the second add above is 1. An add inserted before
  // it would send this update to another variable.
  NvarLog::RecordId timeout_head = 1;
  log.update(timeout_head, {timeout, 0});
  return log;
}

}  // namespace

DemoNvram demoNvram() { return {buildNvramCopy(demoLog(5)), buildNvramCopy(demoLog(3))}; }

void placeDemoNvram(FlashImage &flash) {
  DemoNvram nvram = demoNvram();
  placeNvramCopies(flash, nvram.main, nvram.backup);
}

}  // namespace image
