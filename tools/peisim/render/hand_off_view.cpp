/*
 * Shows the state handed to the DXE core, as JSON with raw numbers and as text with those numbers
 * explained. handOffJson and handOffText take the parts in the same order: the landing, the
 * processor registers, the page tables, what the core returned, the HOB list, and the core's
 * summary. Two conditions decide what appears: board_records admits the register writes and the
 * page tables, and dxe_summary must be set before summaryJson or summaryText is called, as both
 * dereference it untested. The HOB list itself is rendered by the HOB view.
 */
#include "tools/peisim/render/hand_off_view.h"

#include <utility>

#include "dxeipl/long_mode.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "tools/peisim/render/hob_view.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using image::hexText;
using nlohmann::ordered_json;
using Bits = std::pair<uint64_t, const char *>;

// The architectural names of the control bits (Intel SDM, volume 3).
// clang-format off
constexpr Bits kCr0Bits[] = {{1u << 0, "PE"}, {1u << 1, "MP"}, {1u << 2, "EM"}, {1u << 3, "TS"}, {1u << 4, "ET"},
                             {1u << 5, "NE"}, {1u << 16, "WP"}, {1u << 18, "AM"}, {1u << 29, "NW"}, {1u << 30, "CD"},
                             {1u << 31, "PG"}};
// Names come out in the order of the table, lowest bit first. A bit that is set but not listed is
// left out of the meaning, though it still shows in the hexadecimal value beside it.
constexpr Bits kCr4Bits[] = {{1u << 0, "VME"}, {1u << 1, "PVI"}, {1u << 2, "TSD"}, {1u << 3, "DE"}, {1u << 4, "PSE"},
                             {1u << 5, "PAE"}, {1u << 6, "MCE"}, {1u << 7, "PGE"}, {1u << 8, "PCE"},
                             {1u << 9, "OSFXSR"}, {1u << 10, "OSXMMEXCPT"}, {1u << 12, "LA57"}};
// Needs the same element type as the other two tables, since bitNames takes any length of array
// but only of Bits.
constexpr Bits kEferBits[] = {{1u << 0, "SCE"}, {1u << 8, "LME"}, {1u << 10, "LMA"}, {1u << 11, "NXE"}};
// clang-format on

template <size_t N>
std::string bitNames(uint64_t value, const Bits (&names)[N]) {
  // For CR0 = 0x80000011 bits 0, 4 and 31 match, giving "PE ET PG". The masks are unsigned, so
  // widening bit 31 to 64 bits does not set the upper half.
  std::string out;
  for (auto [bit, name] : names) {
    if ((value & bit) != 0) out += (out.empty() ? "" : " ") + std::string(name);
  }
  return out;
}

std::string registerName(board::RegisterWrite::Register reg) {
  switch (reg) {
    case board::RegisterWrite::Register::kCr0: return "CR0";
    case board::RegisterWrite::Register::kCr3: return "CR3";
    case board::RegisterWrite::Register::kCr4: return "CR4";
    case board::RegisterWrite::Register::kEfer: return "EFER";
  }
  // Reached only by a value outside the enumerators. Having no default case lets a compiler warn
  // when a new register is added and not handled.
  return "?";
}

// What a control register's value means: its bits, or for CR3 the tables.
std::string registerMeaning(board::RegisterWrite::Register reg, uint64_t value) {
  switch (reg) {
    case board::RegisterWrite::Register::kCr0: return bitNames(value, kCr0Bits);
    case board::RegisterWrite::Register::kCr3: return "the page tables";
    case board::RegisterWrite::Register::kCr4: return bitNames(value, kCr4Bits);
    case board::RegisterWrite::Register::kEfer: return bitNames(value, kEferBits);
  }
  return "";
}

// A selector that is neither of the two constants gets an empty cell; its value is still printed.
std::string selectorMeaning(uint16_t selector) {
  if (selector == LONG_MODE_CODE_SELECTOR) return "LONG_MODE_CODE_SELECTOR";
  if (selector == LONG_MODE_DATA_SELECTOR) return "LONG_MODE_DATA_SELECTOR";
  return "";
}

// Only 1 GiB and 2 MiB are tested for, so whatever else is passed reads "4 KiB".
std::string pageSizeName(uint64_t size) {
  return size == board::kPageSize1G ? "1 GiB" : size == board::kPageSize2M ? "2 MiB" : "4 KiB";
}

ordered_json processorJson(const board::LongModeLanding &landing, bool board_records) {
  ordered_json out{{"cr0", landing.cr0}, {"cr3", landing.cr3}, {"cr4", landing.cr4}, {"efer", landing.efer},
                   {"cs", landing.cs},   {"ds", landing.ds},   {"es", landing.es},   {"ss", landing.ss},
                   {"rbx", landing.rbx}, {"rcx", landing.rcx}, {"rsp", landing.rsp}};
  // Without board records the member is absent, not an empty list, so a reader can tell "not
  // recorded" from "nothing written".
  if (!board_records) return out;
  ordered_json writes = ordered_json::array();
  for (const board::RegisterWrite &write : landing.register_writes) {
    // Pairs that each start with a string make nlohmann build an object, so this appends one
    // object for each write, in the order recorded.
    writes.push_back({{"register", registerName(write.reg)}, {"value", write.value}});
  }
  out["register_writes"] = writes;
  return out;
}

ordered_json pageTablesJson(const board::LongModeLanding &landing) {
  const board::PageTableWalk &walk = landing.page_tables;
  ordered_json samples = ordered_json::array();
  for (const board::SampleTranslation &sample : landing.samples) {
    // An unmapped sample keeps only its address; the missing "physical" and "page_size" are what
    // mark it as unmapped.
    ordered_json entry{{"address", sample.address}};
    if (sample.mapped) {
      entry["physical"] = sample.mapped->physical;
      entry["page_size"] = sample.mapped->page_size;
    }
    samples.push_back(entry);
  }
  ordered_json out{{"base", landing.cr3},
                   {"levels", walk.levels},
                   {"table_pages", walk.table_pages},
                   {"pages_4k", walk.pages_4k},
                   {"pages_2m", walk.pages_2m},
                   {"pages_1g", walk.pages_1g},
                   {"identity_top", walk.identity_top},
                   {"not_identity", walk.not_identity},
                   {"extra_bits", walk.extra_bits},
                   {"samples", samples}};
  // The counts above are given even when the walk met a fault, and this member tells that it did.
  if (!walk.fault.empty()) out["error"] = walk.fault;
  return out;
}

// The name the decoder gave the file of a module HOB.
std::string moduleName(const DecodedHobList &list, const EFI_GUID &file) {
  // The first HOB whose file GUID matches gives the name. HOBs without a file are passed over, and
  // no match gives an empty name.
  for (const DecodedHob &hob : list.hobs) {
    if (hob.file && image::sameGuid(*hob.file, file)) return hob.file_name;
  }
  return "";
}

ordered_json summaryJson(const HandOff &hand_off) {
  // The caller must have checked that dxe_summary is set.
  const SAMPLE_DXE_SUMMARY &summary = *hand_off.dxe_summary;
  ordered_json counts = ordered_json::object();
  // The array is indexed by HOB type, from 0 up to but not including SAMPLE_DXE_COUNTED_TYPES.
  // Types with a zero count are left out; unused HOBs and other types have counters of their own,
  // added below.
  for (uint16_t type = 0; type < SAMPLE_DXE_COUNTED_TYPES; type++) {
    if (summary.CountByType[type] != 0) counts[hobTypeName(type)] = summary.CountByType[type];
  }
  if (summary.UnusedCount != 0) counts[hobTypeName(EFI_HOB_TYPE_UNUSED)] = summary.UnusedCount;
  if (summary.OtherCount != 0) counts["other"] = summary.OtherCount;
  ordered_json ranges = ordered_json::array();
  // RangeCount can be larger than the array, so the loop stops at whichever limit comes first.
  // "range_count" still reports the full number and may therefore exceed the length of "ranges".
  for (uint32_t i = 0; i < summary.RangeCount && i < SAMPLE_DXE_MAX_RANGES; i++) {
    const SAMPLE_DXE_RANGE &range = summary.Ranges[i];
    ranges.push_back({{"hob_type", range.HobType},
                      {"type", range.Type},
                      {"base", range.Base},
                      {"length", range.Length},
                      {"name", guidJson(range.Name)}});
  }
  ordered_json volumes = ordered_json::array();
  // Bounded twice like the ranges, with the full count reported as "volume_count".
  for (uint32_t i = 0; i < summary.VolumeCount && i < SAMPLE_DXE_MAX_VOLUMES; i++) {
    volumes.push_back({{"hob_type", summary.Volumes[i].HobType},
                       {"base", summary.Volumes[i].Base},
                       {"length", summary.Volumes[i].Length}});
  }
  ordered_json out{{"address", hand_off.dxe_summary_address},
                   {"hob_list", summary.HobList},
                   {"stack", summary.StackAddress},
                   {"complete", summary.Complete != 0},
                   {"boot_mode", summary.BootMode},
                   {"hob_count", summary.HobCount},
                   {"counts", counts},
                   {"range_count", summary.RangeCount},
                   {"ranges", ranges},
                   {"volume_count", summary.VolumeCount},
                   {"volumes", volumes},
                   {"memory_type_information_size", summary.MemoryTypeInformationSize}};
  // The module fields are read only when the core found a module HOB; otherwise the member is
  // absent.
  if (summary.ModuleFound) {
    // The summary carries only the module's GUID, so its readable name is looked up in the decoded
    // HOB list.
    out["module"] = {{"file", guidJson(summary.ModuleName, moduleName(hand_off.hob_list, summary.ModuleName))},
                     {"base", summary.ModuleBase},
                     {"length", summary.ModuleLength},
                     {"entry_point", summary.ModuleEntryPoint}};
  }
  out["agrees_with_hob_list"] = hand_off.summary_agrees;
  return out;
}

std::string processorText(const board::LongModeLanding &landing, bool board_records) {
  using Register = board::RegisterWrite::Register;
  TextTable table({{"Register"}, {"Value"}, {"Meaning"}});
  table.addRow({"CR0", hexAddress(landing.cr0), registerMeaning(Register::kCr0, landing.cr0)});
  table.addRow({"CR3", hexAddress(landing.cr3), registerMeaning(Register::kCr3, landing.cr3)});
  table.addRow({"CR4", hexAddress(landing.cr4), registerMeaning(Register::kCr4, landing.cr4)});
  table.addRow({"EFER", hexAddress(landing.efer), registerMeaning(Register::kEfer, landing.efer)});
  // Spelling out std::pair for the first entry gives the braced list its element type, and the
  // other entries convert to it.
  for (auto [name, selector] :
       {std::pair{"CS", landing.cs}, {"DS", landing.ds}, {"ES", landing.es}, {"SS", landing.ss}}) {
    table.addRow({name, hexText(selector, 2), selectorMeaning(selector)});
  }
  table.addRow({"RBX", hexAddress(landing.rbx), "the entry point"});
  table.addRow({"RCX", hexAddress(landing.rcx), "the HOB list"});
  table.addRow({"RSP", hexAddress(landing.rsp), "the stack"});
  std::string out = table.render(2);
  // The writes are known only when the board recorded them, so the text ends with the registers
  // here.
  if (!board_records) return out;

  // Writes are listed one by one, not merged by register, so a register written twice has two
  // rows, each with the meaning of its value at that point.
  out += "\nControl registers the firmware wrote, in order:\n";
  TextTable writes({{"Register"}, {"Value"}, {"Meaning"}});
  for (const board::RegisterWrite &write : landing.register_writes) {
    writes.addRow({registerName(write.reg), hexAddress(write.value), registerMeaning(write.reg, write.value)});
  }
  return out + writes.render(2);
}

std::string pageTablesText(const board::LongModeLanding &landing) {
  const board::PageTableWalk &walk = landing.page_tables;
  std::string out = "\nPage tables at " + hexAddress(landing.cr3) + ": " + std::to_string(walk.levels) + " levels in " +
                    std::to_string(walk.table_pages) + " pages; " + std::to_string(walk.pages_4k) + " 4-KiB, " +
                    std::to_string(walk.pages_2m) + " 2-MiB and " + std::to_string(walk.pages_1g) +
                    " 1-GiB pages; from 0 up to " + hexAddress(walk.identity_top) + " each maps its own address\n";
  // This line and the next two appear only when there is something to report, so ordinary tables
  // get just the heading and the samples.
  if (walk.not_identity != 0) out += "  " + std::to_string(walk.not_identity) + " pages map another address\n";
  if (walk.extra_bits != 0)
    out += "  " + std::to_string(walk.extra_bits) + " entries set more than present, writable and page size\n";
  if (!walk.fault.empty()) out += "  the processor cannot use them: " + walk.fault + "\n";
  TextTable samples({{"Address"}, {"Physical"}, {"Page size"}});
  for (const board::SampleTranslation &sample : landing.samples) {
    // The translation is optional and is read only when present; an unmapped address shows "not
    // mapped" and no page size.
    samples.addRow({hexAddress(sample.address), sample.mapped ? hexAddress(sample.mapped->physical) : "not mapped",
                    sample.mapped ? pageSizeName(sample.mapped->page_size) : ""});
  }
  return out + samples.render(2);
}

std::string summaryText(const HandOff &hand_off) {
  // As in summaryJson, the caller must have checked that dxe_summary is set.
  const SAMPLE_DXE_SUMMARY &summary = *hand_off.dxe_summary;
  std::string out = "\nDXE core summary (its own walk of the list, " +
                    std::string(hand_off.summary_agrees ? "agrees" : "DISAGREES") + " with the list above):\n";
  std::string counts;
  // Builds the breakdown that follows the total in the "HOBs" row. The first nonzero count is led
  // by a colon and later ones by commas, so counts of 2 and 1 under a total of 3 read "3: NAME 2,
  // NAME 1". If all are zero the total stands alone.
  auto count = [&](const std::string &name, uint32_t value) {
    if (value != 0) counts += (counts.empty() ? ": " : ", ") + name + " " + std::to_string(value);
  };
  for (uint16_t type = 0; type < SAMPLE_DXE_COUNTED_TYPES; type++) count(hobTypeName(type), summary.CountByType[type]);
  count(hobTypeName(EFI_HOB_TYPE_UNUSED), summary.UnusedCount);
  count("other", summary.OtherCount);
  TextTable facts({{""}, {""}});
  facts.addRow({"HOB list", hexAddress(summary.HobList)});
  facts.addRow({"Stack", hexAddress(summary.StackAddress)});
  facts.addRow({"Boot mode", hexText(summary.BootMode, 2) + " (" + bootModeName(summary.BootMode) + ")"});
  facts.addRow({"HOBs", std::to_string(summary.HobCount) + counts +
                            (summary.Complete ? "" : " (the walk did not reach the end)")});
  // Without a module HOB the other module fields are not read.
  facts.addRow({"Module", summary.ModuleFound
                              ? guidLabel(summary.ModuleName, moduleName(hand_off.hob_list, summary.ModuleName)) +
                                    " at " + rangeText(summary.ModuleBase, summary.ModuleLength) + ", entry " +
                                    hexAddress(summary.ModuleEntryPoint)
                              : "no module HOB"});
  facts.addRow({"Memory type information", sizeText(summary.MemoryTypeInformationSize) + " bytes"});
  out += facts.render(2);

  // The heading gives the full count, while the table has at most SAMPLE_DXE_MAX_RANGES rows.
  out += "  Memory ranges (" + std::to_string(summary.RangeCount) + "):\n";
  TextTable ranges({{"HOB"}, {"Start"}, {"End"}, {"Size", TextTable::Align::kRight}, {"Type"}, {"Name"}});
  for (uint32_t i = 0; i < summary.RangeCount && i < SAMPLE_DXE_MAX_RANGES; i++) {
    const SAMPLE_DXE_RANGE &range = summary.Ranges[i];
    // The meaning of Type depends on the HOB: a resource type in a resource descriptor, a memory
    // type otherwise. Looking it up in the wrong table would give a plausible but false name.
    bool resource = range.HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;
    // End is the last address inside the range, not the one after it: base 0x100000 with length
    // 0x1000 ends at 0x100FFF. A name equal to a default EFI_GUID counts as none and leaves the
    // cell blank.
    ranges.addRow({hobTypeName(range.HobType), hexAddress(range.Base), hexAddress(range.Base + range.Length - 1),
                   sizeText(range.Length), resource ? resourceTypeName(range.Type) : memoryTypeName(range.Type),
                   image::sameGuid(range.Name, EFI_GUID{}) ? "" : guidLabel(range.Name)});
  }
  out += ranges.render(4);
  out += "  Volumes (" + std::to_string(summary.VolumeCount) + "):\n";
  TextTable volumes({{"HOB"}, {"Start"}, {"End"}, {"Size", TextTable::Align::kRight}});
  // The same double bound as for the ranges. End is again the last address inside.
  for (uint32_t i = 0; i < summary.VolumeCount && i < SAMPLE_DXE_MAX_VOLUMES; i++) {
    const SAMPLE_DXE_VOLUME &volume = summary.Volumes[i];
    volumes.addRow({hobTypeName(volume.HobType), hexAddress(volume.Base), hexAddress(volume.Base + volume.Length - 1),
                    sizeText(volume.Length)});
  }
  return out + volumes.render(4);
}

}  // namespace

ordered_json handOffJson(const HandOff &hand_off) {
  const board::LongModeLanding &landing = hand_off.landing;
  // "hob_list" is the address passed in RCX; the decoded list follows later as "hob_list_decoded".
  ordered_json out{{"entry_point", landing.entry_point}, {"hob_list", landing.rcx}};
  if (!landing.refused.empty()) out["refused"] = landing.refused;
  out["processor"] = processorJson(landing, hand_off.board_records);
  if (hand_off.board_records) {
    out["page_tables"] = pageTablesJson(landing);
    // "status" is written whether or not the core returned, so read it together with "returned".
    out["dxe_core"] = {{"returned", landing.returned}, {"status", landing.return_value}};
  }
  out["hob_list_decoded"] = hobListJson(hand_off.hob_list);
  if (hand_off.dxe_summary) out["dxe_core_summary"] = summaryJson(hand_off);
  return out;
}

std::string handOffText(const HandOff &hand_off) {
  const board::LongModeLanding &landing = hand_off.landing;
  std::string out = "\nHand-off to the DXE core at " + hexAddress(landing.entry_point) + ":\n";
  if (!landing.refused.empty()) out += "  REFUSED: " + landing.refused + "\n";
  out += processorText(landing, hand_off.board_records);
  if (hand_off.board_records) out += pageTablesText(landing);
  // Unlike the JSON, the text mentions the return value only if the core did return.
  if (landing.returned) {
    std::optional<std::string> name;
    // statusName takes 32 bits, so a wider value is given no name. Cast without this test,
    // 0x8000000000000003 would be looked up as 3 and could get the name of a different status.
    if (landing.return_value <= UINT32_MAX) name = statusName(static_cast<uint32_t>(landing.return_value));
    out += "\nThe DXE core returned " + hexAddress(landing.return_value) + (name ? " (" + *name + ")" : "") + "\n";
  }
  out += "\n" + hobFieldsText(hand_off.hob_list);
  if (hand_off.dxe_summary) out += summaryText(hand_off);
  return out;
}

}  // namespace peisim
