/*
 * Renders a finished hand-off as JSON for programs and as text for people, from the same data and
 * without changing it. handOffToJson and handOffToText each combine the processor state, the page
 * tables, the decoded HOB list and, when there is one, the DXE core's summary. The HOB list
 * converters can also be called on their own. JSON mostly keeps raw numbers, while the text uses
 * hex with fixed widths. Optional parts such as a refusal, a fault or the summary are left out
 * when absent, so readers of the JSON must test for those keys.
 */
#include "tools/peisim/hand_off_output.h"

#include <sstream>

#include "image/guid.h"
#include "image/hex_text.h"
#include "tools/peisim/guid_names.h"
#include "tools/peisim/hob_view.h"

namespace peisim {

namespace {

using image::hexText;
using nlohmann::ordered_json;

// The cases have no default, which lets a compiler warn when an enumerator is added without a
// name. The final return covers a value that matches none of them.
std::string registerName(board::RegisterWrite::Register reg) {
  switch (reg) {
    case board::RegisterWrite::Register::kCr0: return "CR0";
    case board::RegisterWrite::Register::kCr3: return "CR3";
    case board::RegisterWrite::Register::kCr4: return "CR4";
    case board::RegisterWrite::Register::kEfer: return "EFER";
  }
  return "?";
}

// Whatever is neither 1 GiB nor 2 MiB is labelled 4 KiB, so a further page size would need its own
// case here.
std::string pageSizeName(uint64_t size) {
  return size == board::kPageSize1G ? "1 GiB" : size == board::kPageSize2M ? "2 MiB" : "4 KiB";
}

// Values are plain numbers, where the text view prints hex. The register writes form an array of
// objects, not one object keyed by register, because their order matters and the same register can
// be written more than once.
ordered_json processorJson(const board::LongModeLanding &landing) {
  ordered_json writes = ordered_json::array();
  for (const board::RegisterWrite &write : landing.register_writes) {
    writes.push_back({{"register", registerName(write.reg)}, {"value", write.value}});
  }
  return {{"cr0", landing.cr0}, {"cr3", landing.cr3}, {"cr4", landing.cr4}, {"efer", landing.efer},
          {"cs", landing.cs},   {"ds", landing.ds},   {"es", landing.es},   {"ss", landing.ss},
          {"rbx", landing.rbx}, {"rcx", landing.rcx}, {"rsp", landing.rsp}, {"register_writes", writes}};
}

ordered_json pageTablesJson(const board::LongModeLanding &landing) {
  const board::PageTableWalk &walk = landing.page_tables;
  ordered_json samples = ordered_json::array();
  for (const board::SampleTranslation &sample : landing.samples) {
    ordered_json entry{{"address", sample.address}};
    // An address without a translation keeps its entry but gets neither "physical" nor
    // "page_size"; the missing keys are what marks it as unmapped.
    if (sample.mapped) {
      entry["physical"] = sample.mapped->physical;
      entry["page_size"] = sample.mapped->page_size;
    }
    samples.push_back(entry);
  }
  return {{"base", landing.cr3},
          {"levels", walk.levels},
          {"table_pages", walk.table_pages},
          {"pages_4k", walk.pages_4k},
          {"pages_2m", walk.pages_2m},
          {"pages_1g", walk.pages_1g},
          {"identity_top", walk.identity_top},
          {"samples", samples}};
}

// Converts the record the DXE core left behind. The numbers are the core's own, not recomputed
// here, and agrees is the verdict inspectHandOff reached by comparing them with the decoded list.
ordered_json summaryJson(const SAMPLE_DXE_SUMMARY &summary, uint64_t address, bool agrees) {
  ordered_json counts = ordered_json::object();
  for (uint16_t type = 0; type < SAMPLE_DXE_COUNTED_TYPES; type++) {
    // Types with a count of zero are left out, so a missing key means none were seen.
    if (summary.CountByType[type] != 0) counts[hobTypeName(type)] = summary.CountByType[type];
  }
  if (summary.UnusedCount != 0) counts[hobTypeName(EFI_HOB_TYPE_UNUSED)] = summary.UnusedCount;
  if (summary.OtherCount != 0) counts["other"] = summary.OtherCount;
  ordered_json ranges = ordered_json::array();
  // The count can be larger than the array, so both limits are needed to stay inside Ranges.
  // "range_count" still reports the full count, and a reader can tell from a shorter "ranges" list
  // that some were not recorded.
  for (uint32_t i = 0; i < summary.RangeCount && i < SAMPLE_DXE_MAX_RANGES; i++) {
    const SAMPLE_DXE_RANGE &range = summary.Ranges[i];
    ranges.push_back({{"hob_type", range.HobType},
                      {"type", range.Type},
                      {"base", range.Base},
                      {"length", range.Length},
                      {"name", image::formatGuid(range.Name)}});
  }
  ordered_json volumes = ordered_json::array();
  // The same double limit as for the ranges, since VolumeCount can also exceed the entries stored.
  for (uint32_t i = 0; i < summary.VolumeCount && i < SAMPLE_DXE_MAX_VOLUMES; i++) {
    volumes.push_back({{"hob_type", summary.Volumes[i].HobType},
                       {"base", summary.Volumes[i].Base},
                       {"length", summary.Volumes[i].Length}});
  }
  ordered_json out{{"address", address},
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
  // Without a module the other module fields say nothing, so the whole key is dropped.
  if (summary.ModuleFound) {
    out["module"] = {{"name", image::formatGuid(summary.ModuleName)},
                     {"base", summary.ModuleBase},
                     {"length", summary.ModuleLength},
                     {"entry_point", summary.ModuleEntryPoint}};
  }
  out["agrees_with_hob_list"] = agrees;
  return out;
}

// The text form of summaryJson, with the same limits on ranges and volumes. The verdict goes into
// the heading so that a disagreement is seen before the details.
void summaryText(std::ostringstream &out, const SAMPLE_DXE_SUMMARY &summary, bool agrees) {
  out << "\nDXE core summary (its own walk of the list, " << (agrees ? "agrees" : "DISAGREES")
      << " with the list above):\n";
  out << "  handed " << hexText(summary.HobList, 8) << ", stack at " << hexText(summary.StackAddress, 8)
      << ", boot mode " << hexText(summary.BootMode, 2) << "\n";
  out << "  " << summary.HobCount << " HOBs" << (summary.Complete ? "" : " (the walk did not reach the end)") << ":";
  // Starts as the space after the colon and becomes a comma once something has been printed.
  // Counts of 3, 0 and 1 therefore read " A 3, C 1": the zero returns early and leaves the
  // separator alone.
  const char *separator = " ";
  auto count = [&](const std::string &name, uint32_t value) {
    if (value == 0) return;
    out << separator << name << " " << value;
    separator = ", ";
  };
  for (uint16_t type = 0; type < SAMPLE_DXE_COUNTED_TYPES; type++) count(hobTypeName(type), summary.CountByType[type]);
  count(hobTypeName(EFI_HOB_TYPE_UNUSED), summary.UnusedCount);
  count("other", summary.OtherCount);
  out << "\n  memory ranges (" << summary.RangeCount << "):\n";
  for (uint32_t i = 0; i < summary.RangeCount && i < SAMPLE_DXE_MAX_RANGES; i++) {
    const SAMPLE_DXE_RANGE &range = summary.Ranges[i];
    // The type number belongs to one of two numberings, chosen by the kind of HOB the range came
    // from. Type 3 is "firmware device" for a resource descriptor but "EfiBootServicesCode" for a
    // memory allocation.
    out << "    " << hexText(range.Base, 8) << "-" << hexText(range.Base + range.Length, 8) << "  "
        << (range.HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR ? resourceTypeName(range.Type)
                                                              : memoryTypeName(range.Type))
        << "\n";
  }
  out << "  volumes (" << summary.VolumeCount << "):";
  for (uint32_t i = 0; i < summary.VolumeCount && i < SAMPLE_DXE_MAX_VOLUMES; i++) {
    out << " " << hexText(summary.Volumes[i].Base, 8) << " (" << hexText(summary.Volumes[i].Length) << ")";
  }
  out << "\n";
  if (summary.ModuleFound) {
    out << "  module " << image::formatGuid(summary.ModuleName) << " at " << hexText(summary.ModuleBase, 8) << " ("
        << hexText(summary.ModuleLength) << " bytes), entry " << hexText(summary.ModuleEntryPoint, 8) << "\n";
  } else {
    out << "  no module HOB\n";
  }
  out << "  memory type information: " << summary.MemoryTypeInformationSize << " bytes\n";
}

}  // namespace

// Each field's value goes under the field's name, so names must be unique within one HOB or the
// later value replaces the earlier. "fault" is present only when the walk stopped before the end
// marker, and the HOBs read up to then are still listed.
ordered_json hobListToJson(const DecodedHobList &list) {
  ordered_json hobs = ordered_json::array();
  for (const DecodedHob &hob : list.hobs) {
    ordered_json fields = ordered_json::object();
    for (const HobField &field : hob.fields) fields[field.name] = field.value;
    ordered_json entry{
        {"address", hob.address}, {"type", hob.type}, {"type_name", hobTypeName(hob.type)}, {"length", hob.length}};
    if (!hob.name.empty()) entry["name"] = hob.name;
    entry["fields"] = fields;
    hobs.push_back(entry);
  }
  ordered_json out{{"address", list.address}, {"hobs", hobs}};
  if (!list.fault.empty()) out["fault"] = list.fault;
  return out;
}

// The number in the heading includes the end-of-list HOB, because the decoder records it like the
// others. The core's own HOB count is therefore one lower for a complete list on which both agree.
std::string hobListToText(const DecodedHobList &list) {
  std::ostringstream out;
  out << "HOB list at " << hexText(list.address, 8) << " (" << list.hobs.size() << " HOBs):\n";
  for (const DecodedHob &hob : list.hobs) {
    out << "  " << hexText(hob.address, 8) << "  " << hobTypeName(hob.type);
    if (!hob.name.empty()) out << " " << hob.name;
    out << ", " << hob.length << " bytes\n";
    for (const HobField &field : hob.fields) out << "      " << field.name << ": " << field.text << "\n";
  }
  if (!list.fault.empty()) out << "  the walk stopped: " << list.fault << "\n";
  return out.str();
}

// The object type keeps keys in the order they are added, so the order of these statements is the
// order of the output.
ordered_json handOffToJson(const HandOff &hand_off) {
  const board::LongModeLanding &landing = hand_off.landing;
  ordered_json out{{"entry_point", landing.entry_point}, {"hob_list", landing.rcx}};
  if (!landing.refused.empty()) out["refused"] = landing.refused;
  out["processor"] = processorJson(landing);
  out["page_tables"] = pageTablesJson(landing);
  // "status" is written whether or not the core returned, so it has to be read together with
  // "returned". The text view leaves its line out instead.
  out["dxe_core"] = {{"returned", landing.returned}, {"status", landing.return_value}};
  out["hob_list_decoded"] = hobListToJson(hand_off.hob_list);
  if (hand_off.dxe_summary) {
    out["dxe_core_summary"] = summaryJson(*hand_off.dxe_summary, hand_off.dxe_summary_address, hand_off.summary_agrees);
  }
  return out;
}

// Starts with an empty line, as does each later block, so the result can follow other output
// directly.
std::string handOffToText(const HandOff &hand_off) {
  const board::LongModeLanding &landing = hand_off.landing;
  std::ostringstream out;
  out << "\nHand-off to the DXE core at " << hexText(landing.entry_point, 8) << ":\n";
  if (!landing.refused.empty()) out << "  REFUSED: " << landing.refused << "\n";
  out << "  processor: CR0 " << hexText(landing.cr0, 8) << "  CR3 " << hexText(landing.cr3, 8) << "  CR4 "
      << hexText(landing.cr4, 8) << "  EFER " << hexText(landing.efer, 8) << "  CS " << hexText(landing.cs, 2)
      << "  DS/ES/SS " << hexText(landing.ds, 2) << "\n";
  out << "  registers: RCX " << hexText(landing.rcx, 8) << " (the HOB list)  RBX " << hexText(landing.rbx, 8)
      << " (the entry point)  RSP " << hexText(landing.rsp, 8) << "\n";
  out << "  written, in order:";
  // Kept in the order of the writes, since switching to long mode depends on the sequence and the
  // final values above cannot show it.
  for (const board::RegisterWrite &write : landing.register_writes) {
    out << " " << registerName(write.reg) << "=" << hexText(write.value, 8);
  }
  out << "\n";
  const board::PageTableWalk &walk = landing.page_tables;
  out << "  page tables at " << hexText(landing.cr3, 8) << ": " << walk.levels << " levels, " << walk.table_pages
      << " pages; " << walk.pages_4k << " 4-KiB, " << walk.pages_2m << " 2-MiB and " << walk.pages_1g
      << " 1-GiB pages, each its own address, up to " << hexText(walk.identity_top) << "\n";
  for (const board::SampleTranslation &sample : landing.samples) {
    out << "    " << hexText(sample.address, 8) << " -> ";
    if (sample.mapped) {
      out << hexText(sample.mapped->physical, 8) << " (" << pageSizeName(sample.mapped->page_size) << " page)\n";
    } else {
      out << "not mapped\n";
    }
  }
  if (landing.returned) out << "  the DXE core returned " << hexText(landing.return_value, 8) << "\n";
  out << "\n" << hobListToText(hand_off.hob_list);
  // The summary comes after the list because its heading refers to "the list above".
  if (hand_off.dxe_summary) summaryText(out, *hand_off.dxe_summary, hand_off.summary_agrees);
  return out.str();
}

}  // namespace peisim
