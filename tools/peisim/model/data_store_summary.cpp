/*
 * Builds a report of what the data store did in a boot. inspectDataStore locates the store's PPI,
 * compares two snapshots of the chip, derives the CMOS verdict from the context and the check
 * item, and collects the written items from their HOBs. The error log is read through the PPI
 * itself. The helpers translate between item keys and chip offsets and walk the DVAR copy, and the
 * describe functions give the enumerations their text. Without the PPI the summary stays at its
 * defaults.
 */
#include "tools/peisim/model/data_store_summary.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "board/devices/rtc_cmos.h"
#include "data_store_items.h"
#include "error_log_items.h"
#include "image/hex_text.h"
#include "platform/guid_hob.h"
#include "platform/platform_data.h"
#include "ppi/data_store.h"
#include "tools/peisim/model/field_values.h"
#include "tools/peisim/model/firmware_memory.h"
#include "tools/peisim/model/guid_names.h"
#include "variables/cmos_items.h"
#include "variables/data_store.h"

namespace peisim {

namespace {

using image::hexBytes;
using image::hexText;
using nlohmann::ordered_json;

constexpr EFI_GUID kPlatform = PLATFORM_DATA_NAMESPACE_GUID;

template <typename T>
const T *hobData(const EFI_PEI_SERVICES **services, EFI_GUID guid) {
  // The cursor is dropped after the call, so just the first HOB with this GUID is seen.
  void *cursor = nullptr;
  return static_cast<const T *>(FindFirstGuidHob(services, &guid, &cursor));
}

// Where an item's register lies in the chip's 256 bytes.
std::optional<uint8_t> chipOffset(const DATA_CMOS_BANK *banks, const CMOS_MAP_ENTRY &entry) {
  // A bank without checksum ranges ends the table. Stepping through it, rather than indexing with
  // entry.Bank, keeps a bank number past the end from reading beyond the table; such an entry has
  // no offset.
  for (size_t bank = 0; banks != nullptr && banks[bank].ChecksumRanges != 0; bank++) {
    if (bank != entry.Bank) continue;
    // The index port tells the upper bank from the lower one. With banks of 0x80 bytes, register
    // 0x15 lies at 0x15 in the lower bank and at 0x95 in the upper; the mask drops bit 7 of the
    // register.
    uint8_t base = banks[bank].IndexPort == board::RtcCmos::kUpperIndexPort ? board::RtcCmos::kBankSize : 0;
    return static_cast<uint8_t>(base + (entry.Register & 0x7F));
  }
  return std::nullopt;
}

// The keys the platform's CMOS maps place at each offset of the chip.
std::map<uint8_t, std::vector<uint32_t>> mappedKeys(const EFI_PEI_SERVICES **services, const DATA_CMOS_BANK *banks) {
  std::map<uint8_t, std::vector<uint32_t>> keys;
  void *cursor = nullptr;
  const EFI_GUID *ns = nullptr;
  for (const CMOS_MAP_ENTRY *entry = NextCmosMap(services, &cursor, &ns); entry != nullptr;
       entry = NextCmosMap(services, &cursor, &ns)) {
    for (; entry->Key != 0; entry++) {
      // Several items may share one offset, so the keys are kept as a list; items whose bank is
      // not in the table are left out.
      if (std::optional<uint8_t> offset = chipOffset(banks, *entry)) keys[*offset].push_back(entry->Key);
    }
  }
  return keys;
}

std::optional<image::Bytes> read(const PEI_DATA_STORE_PPI *store, const EFI_PEI_SERVICES **services, uint32_t key) {
  // Size goes in as the room available and comes back as the item's length, to which the buffer is
  // then cut. Any status but EFI_SUCCESS counts as not found.
  image::Bytes data(64);
  UINTN size = data.size();
  if (store->GetData(services, key, &kPlatform, &size, data.data()) != EFI_SUCCESS) return std::nullopt;
  data.resize(size);
  return data;
}

std::optional<uint8_t> readByte(const PEI_DATA_STORE_PPI *store, const EFI_PEI_SERVICES **services, uint32_t key) {
  std::optional<image::Bytes> data = read(store, services, key);
  // An item of another length is reported as not found rather than cut to its first byte.
  if (!data || data->size() != 1) return std::nullopt;
  return (*data)[0];
}

// Walks the copy the context opened with the firmware's own reader, on a
// copy of its cursor, after checking that the whole copy can be read: a
// wrecked context must not send the walk anywhere.
DvarCopyState inspectDvarCopy(const DVAR_CURSOR &opened) {
  DvarCopyState copy;
  copy.address = reinterpret_cast<uintptr_t>(opened.Base);
  copy.limit = opened.Limit;
  // The header is read below even if the limit is smaller than it, so the larger of the two
  // lengths has to be readable. On failure records stays empty, which tells an unreadable copy
  // from one with no records.
  if (!readableMemory(copy.address, std::max<uint64_t>(copy.limit, sizeof(DVAR_STORE_HEADER)))) return copy;
  const auto *bytes = opened.Base;
  const auto *header = reinterpret_cast<const DVAR_STORE_HEADER *>(bytes);
  const bool signature = header->Signature[0] == DVAR_SIGNATURE_0 && header->Signature[1] == DVAR_SIGNATURE_1 &&
                         header->Signature[2] == DVAR_SIGNATURE_2 && header->Signature[3] == DVAR_SIGNATURE_3;
  copy.state = header->State;
  // The state byte means something only behind a signature, so the signature is tested first.
  copy.header = !signature                             ? DvarHeader::kNone
                : header->State == DVAR_STATE_ACTIVE   ? DvarHeader::kActive
                : header->State == DVAR_STATE_RETIRING ? DvarHeader::kRetiring
                                                       : DvarHeader::kInactive;
  copy.erased = copy.header == DvarHeader::kNone &&
                std::all_of(bytes, bytes + copy.limit, [](uint8_t byte) { return byte == 0xFF; });
  DVAR_CURSOR cursor = opened;
  DvarRewind(&cursor);
  // From here on the copy counts as walked: zero records is now a result, and with none found the
  // end stays at the first record's place.
  copy.records = 0;
  copy.records_end = DVAR_FIRST_RECORD;
  while (DvarNextRecord(&cursor)) {
    ++*copy.records;
    // A record at 0x40 with length 0x20 moves the end to 0x60.
    copy.records_end = cursor.Offset + cursor.Length;
  }
  return copy;
}

}  // namespace

std::string describe(DvarHeader header) {
  switch (header) {
    case DvarHeader::kNone: return "none";
    case DvarHeader::kActive: return "active";
    case DvarHeader::kRetiring: return "retiring";
    case DvarHeader::kInactive: return "not active";
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler can warn
  // when a new enumerator is not handled.
  return "unknown";
}

std::string describe(CmosVerdict verdict) {
  switch (verdict) {
    case CmosVerdict::kNotChecked: return "not checked";
    case CmosVerdict::kTrusted: return "trusted";
    case CmosVerdict::kDefaultsRequested: return "defaults requested by an earlier reload";
    case CmosVerdict::kReloaded: return "reloaded from the built-in defaults";
  }
  return "unknown";
}

DataStoreSummary inspectDataStore(const EFI_PEI_SERVICES **services, const CmosBytes &cmos_before,
                                  const CmosBytes &cmos_after, bool reload_reported) {
  DataStoreSummary summary;
  void *located = nullptr;
  constexpr EFI_GUID kStoreGuid = PEI_DATA_STORE_PPI_GUID;
  // The null test has to come first, as the call goes through the services table.
  if (services == nullptr || (*services)->LocatePpi(services, &kStoreGuid, 0, nullptr, &located) != EFI_SUCCESS) {
    return summary;
  }
  summary.installed = true;
  auto *store = static_cast<const PEI_DATA_STORE_PPI *>(located);

  const DATA_CMOS_BANK *banks = FindCmosBanks(services);
  std::map<uint8_t, std::vector<uint32_t>> keys = mappedKeys(services, banks);
  // The registers up to D hold the running clock and its status, which change without the store.
  // The century register lies above them, so a change of it is listed.
  for (size_t offset = board::RtcCmos::kRegisterD + 1; offset < cmos_before.size(); offset++) {
    if (cmos_before[offset] == cmos_after[offset]) continue;
    auto at = static_cast<uint8_t>(offset);
    // For an offset no item maps to, keys[at] yields an empty list, and the change is still
    // reported.
    summary.cmos_changes.push_back({at, cmos_before[offset], cmos_after[offset], keys[at]});
  }

  const auto *context = hobData<DATA_STORE_CONTEXT>(services, EFI_GUID DATA_STORE_CONTEXT_GUID);
  summary.context = context != nullptr;
  // An empty store has no base address; its part of the summary then keeps its defaults.
  if (context != nullptr && context->Dvar.Base != nullptr) summary.dvar = inspectDvarCopy(context->Dvar);
  summary.defaults_mode = context != nullptr && context->DefaultsMode != 0;
  const CMOS_MAP_ENTRY *check = FindCmosItem(services, CMOS_CHECK_KEY, &kPlatform);
  // The check item's place comes from the platform's map, so both values stay empty when the item
  // is not mapped or its bank is unknown.
  std::optional<uint8_t> check_offset = check != nullptr ? chipOffset(banks, *check) : std::nullopt;
  if (check_offset) {
    summary.check_before = cmos_before[*check_offset];
    summary.check_after = cmos_after[*check_offset];
  }
  const bool checked = context != nullptr && banks != nullptr &&
                       hobData<FLASH_AREA_HOB>(services, EFI_GUID FLASH_AREA_HOB_GUID) != nullptr;
  // An empty check_before compares unequal to the mark, so defaults mode without a mapped check
  // item counts as reloaded. For example, defaults mode with the mark already there and no report
  // gives kDefaultsRequested, and the same without the mark gives kReloaded.
  if (!checked) {
    summary.verdict = CmosVerdict::kNotChecked;
  } else if (reload_reported || (summary.defaults_mode && summary.check_before != CMOS_ITEM_DEFAULTS_LOADED)) {
    // The report may never have gone out (no status code PPI, no dispatch),
    // so defaults mode without the mark before the boot counts too.
    summary.verdict = CmosVerdict::kReloaded;
  } else {
    // Defaults mode gets here only if the mark was already in the chip before this boot.
    summary.verdict = summary.defaults_mode ? CmosVerdict::kDefaultsRequested : CmosVerdict::kTrusted;
  }

  constexpr EFI_GUID kWrittenGuid = WRITTEN_ITEM_HOB_GUID;
  void *cursor = nullptr;
  for (void *data = FindFirstGuidHob(services, &kWrittenGuid, &cursor); data != nullptr;
       data = FindNextGuidHob(services, &kWrittenGuid, &cursor)) {
    auto *item = static_cast<const WRITTEN_ITEM_HOB *>(data);
    // Older copies are counted but not listed, so an item that grew does not show up with outdated
    // data.
    if (!(item->ItemFlags & ITEM_CURRENT)) {
      summary.superseded++;
      continue;
    }
    // The item's data follows its HOB structure directly. DataSize bytes are copied, not the whole
    // capacity, and the summary keeps its own copy of them.
    const auto *bytes = reinterpret_cast<const uint8_t *>(item + 1);
    summary.written.push_back(
        {item->Key, item->Namespace, item->ItemFlags, item->Capacity, image::Bytes(bytes, bytes + item->DataSize)});
  }

  for (uint32_t key : {ERROR_LOG_SLOT1_KEY, ERROR_LOG_SLOT2_KEY, ERROR_LOG_SLOT3_KEY}) {
    // Each slot is a pair of one-byte items at neighbouring keys; either can be absent without
    // affecting the other.
    summary.slots.push_back({key, readByte(store, services, key), readByte(store, services, key + 1)});
  }
  summary.overflow = read(store, services, ERROR_LOG_OVERFLOW_KEY);
  return summary;
}

}  // namespace peisim
