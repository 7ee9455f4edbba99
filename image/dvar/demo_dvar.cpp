#include "image/dvar/demo_dvar.h"

#include "image/dvar/dvar_copies.h"
#include "image/dvar/dvar_log.h"
#include "image/guid.h"

namespace image {

namespace {

// The data store's platform namespace, and a vendor's namespace that holds
// a named record (never found by a key).
const EFI_GUID kPlatformNamespace = parseGuid("417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");
const EFI_GUID kVendorNamespace = parseGuid("5C2E6B1A-3D4F-4E80-9A1B-7C6D5E4F3A21");

DvarRecord item(uint32_t key, Bytes data, uint8_t type = DVAR_RECORD_CURRENT) {
  return {.guid = kPlatformNamespace, .id = key, .data = std::move(data), .type = type};
}

Bytes blob() {
  Bytes data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
  return data;
}

Bytes copyA() {
  DvarLog log;
  log.add(item(kDemoIndicatorSettingKey, {0x01}));
  log.add(item(kDemoPackedFlagSetKey, {0xF8, 0xFF, 0xFF, 0xFF}));
  log.add(item(kDemoPackedFlagClearKey, {0xF4, 0xFF, 0xFF, 0xFF}));
  log.add(item(kDemoOverriddenDefaultKey, {0x3C, 0x00}));
  log.add({.guid = kVendorNamespace, .name = u"BoardRevision", .ascii_name = true, .data = {0x03}});
  // An update that completed (the old record deleted) and one cut short
  // before its record became current.
  log.add(item(kDemoUpdatedKey, {0x11}, DVAR_RECORD_DELETED));
  log.add(item(kDemoUpdatedKey, {0x22}));
  log.add(item(kDemoUpdatingKey, {0x33}, DVAR_RECORD_UPDATING));
  log.add(item(kDemoWriteOnceKey, {0xA1}));
  log.add({.guid = kPlatformNamespace, .id = kDemoBlobKey, .data = blob(), .attributes = 0x07, .flag4 = true});
  return buildDvarCopy(log);
}

Bytes copyB() {
  DvarLog log;
  log.add(item(kDemoIndicatorSettingKey, {0x00}));
  log.add(item(kDemoUpdatedKey, {0x11}));
  return buildDvarCopy(log, {.state = DVAR_STATE_RETIRING});
}

}  // namespace

DemoDvar demoDvar() { return {copyA(), copyB()}; }

void placeDemoDvar(FlashImage &flash) {
  DemoDvar dvar = demoDvar();
  placeDvarCopies(flash, dvar.copy_a, dvar.copy_b);
}

}  // namespace image
