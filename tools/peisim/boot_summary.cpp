/*
 * Reads what a finished boot left in RAM and collects it in a BootSummary. The path starts at the
 * report's services pointer, steps back to the core's private record and goes on from there to the
 * PPI database, the PHIT and the HOB list. GUIDs and bounds are copied out, so they stay readable
 * after the next boot clears RAM. The HOBs must be collected before the stack is measured, because
 * the stack is looked up among them.
 */
#include "tools/peisim/boot_summary.h"

#include <cstring>

#include "board/memory_map.h"
#include "core/pei_core_private.h"
#include "image/guid.h"
#include "pei_hob.h"
#include "tools/peisim/hob_decoder.h"

namespace peisim {

namespace {

// A board address is used unchanged as a pointer in this process, so the memory must be mapped at
// that same address. Nothing is checked here.
template <typename T>
const T *at(uint64_t address) {
  return reinterpret_cast<const T *>(static_cast<uintptr_t>(address));
}

// The fields of the HOB types whose records the list's length covers.
HobSummary describeHob(const EFI_HOB_GENERIC_HEADER *hob, uint64_t address) {
  HobSummary out{hob->HobType, hob->HobLength, static_cast<uint32_t>(address)};
  // The length comes from the HOB itself. Reading a structure larger than that would take bytes of
  // whatever follows as its fields, so a short HOB keeps only type, length and address.
  auto fits = [&](size_t size) { return hob->HobLength >= size; };
  switch (hob->HobType) {
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
      if (fits(sizeof(EFI_HOB_MEMORY_ALLOCATION))) {
        const auto &allocation = at<EFI_HOB_MEMORY_ALLOCATION>(address)->AllocDescriptor;
        out.guid = allocation.Name;
        out.start = allocation.MemoryBaseAddress;
        out.size = allocation.MemoryLength;
        out.memory_type = allocation.MemoryType;
      }
      break;
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR:
      if (fits(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR))) {
        const auto *resource = at<EFI_HOB_RESOURCE_DESCRIPTOR>(address);
        out.guid = resource->Owner;
        out.start = resource->PhysicalStart;
        out.size = resource->ResourceLength;
        // Resource HOBs put their resource type in the field that allocation HOBs use for the
        // memory type, so look at the HOB's type before interpreting it.
        out.memory_type = resource->ResourceType;
      }
      break;
    case EFI_HOB_TYPE_GUID_EXTENSION:
      if (fits(sizeof(EFI_HOB_GUID_TYPE))) {
        out.guid = at<EFI_HOB_GUID_TYPE>(address)->Name;
        out.start = address + sizeof(EFI_HOB_GUID_TYPE);
        // The data follows the 8-byte header and the 16-byte GUID: a HOB of 40 bytes has 16 bytes
        // of data, starting 24 bytes in. The length test above keeps the subtraction from
        // wrapping.
        out.size = hob->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      }
      break;
    case EFI_HOB_TYPE_FV:
      if (fits(sizeof(EFI_HOB_FIRMWARE_VOLUME))) {
        out.start = at<EFI_HOB_FIRMWARE_VOLUME>(address)->BaseAddress;
        out.size = at<EFI_HOB_FIRMWARE_VOLUME>(address)->Length;
      }
      break;
    case EFI_HOB_TYPE_MEMORY_POOL:
      out.start = address + sizeof(EFI_HOB_GENERIC_HEADER);
      // The subtraction is unsigned, so a length below the header's 8 bytes would wrap to a huge
      // size; it gives 0 instead.
      out.size = hob->HobLength > sizeof(EFI_HOB_GENERIC_HEADER) ? hob->HobLength - sizeof(EFI_HOB_GENERIC_HEADER) : 0;
      break;
    default: break;
  }
  return out;
}

// The permanent-memory stack grows down from its top; RAM is zero after
// power-on, so the lowest byte that is not zero marks how deep it went.
void measureMemoryStack(BootSummary &summary) {
  constexpr EFI_GUID kStackGuid = EFI_HOB_MEMORY_ALLOC_STACK_GUID;
  for (const HobSummary &hob : summary.hobs) {
    if (hob.type != EFI_HOB_TYPE_MEMORY_ALLOCATION || !hob.guid || !image::sameGuid(*hob.guid, kStackGuid)) continue;
    // The range comes from a HOB, so it is checked before the loop reads through it. The first HOB
    // with the stack's name decides: if it lies outside RAM, no later one is tried.
    if (!inBoardRam(hob.start, hob.size)) return;
    summary.memory_stack_base = hob.start;
    summary.memory_stack_size = hob.size;
    const uint8_t *stack = at<uint8_t>(hob.start);
    // Counts zero bytes up from the base: in a stack of 0x20000 bytes whose lowest 0x1E000 are
    // zero, 0x2000 were used. A stack of nothing but zeros counts as 0 used.
    uint64_t untouched = 0;
    while (untouched < hob.size && stack[untouched] == 0) untouched++;
    summary.memory_stack_used = hob.size - untouched;
    return;
  }
}

}  // namespace

bool inBoardRam(uint64_t address, uint64_t length) { return board::Board::instance().memory().isRam(address, length); }

BootSummary inspectBoot(const board::BootReport &report) {
  BootSummary summary;
  summary.report = report;
  uint64_t services = report.services_pointer;
  // The pointer leads to the Services member inside the record, so taking off the member's offset
  // gives the record's start. With an offset of 0x10, 0x80010 would lead to 0x80000. For a null
  // pointer the unsigned result wraps, but the next line returns before it is used.
  uint64_t record = services - offsetof(PEI_CORE_PRIVATE, Services);
  if (services == 0 || !inBoardRam(record, sizeof(PEI_CORE_PRIVATE))) return summary;
  const PEI_CORE_PRIVATE *core = at<PEI_CORE_PRIVATE>(record);
  // The range check only shows that the bytes lie in RAM; the signature shows that they are the
  // core's record. If either fails, the caller gets the report with the other fields at their
  // defaults.
  if (core->Signature != PEI_CORE_SIGNATURE) return summary;
  summary.core_found = true;
  summary.memory_installed = core->MemoryInstalled;

  // PPIs fill the shared slot array from the bottom, notifications from the top. The second bound
  // keeps a damaged count from running past the array.
  for (INT32 slot = 0; slot < core->InstalledCount && slot < (INT32)PEI_PPI_DATABASE_SLOTS; slot++) {
    const EFI_PEI_PPI_DESCRIPTOR *descriptor = core->Entries[slot].Ppi;
    summary.ppis.push_back({*descriptor->Guid, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(descriptor)),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(descriptor->Ppi))});
  }
  // The floors are exclusive, and a notification's kind follows from its slot, not its flags. With
  // 8 slots, NotifyFloor 4 and DispatchFloor 6, slots 7, 6 and 5 are read; 7 is a dispatch
  // notification, 6 and 5 are callbacks.
  for (INT32 slot = (INT32)PEI_PPI_DATABASE_SLOTS - 1; slot > core->NotifyFloor && slot >= 0; slot--) {
    const EFI_PEI_NOTIFY_DESCRIPTOR *descriptor = core->Entries[slot].Notify;
    summary.notifications.push_back(
        {*descriptor->Guid, static_cast<uint32_t>(descriptor->Flags), slot > core->DispatchFloor});
  }

  const EFI_HOB_HANDOFF_INFO_TABLE *phit = core->HobList;
  summary.phit = {phit->EfiMemoryBottom,  phit->EfiMemoryTop,    phit->EfiFreeMemoryBottom,
                  phit->EfiFreeMemoryTop, phit->EfiEndOfHobList, phit->BootMode};
  // The reference has to point into the list itself, not to a copy: its address is recorded, and
  // describeHob reads the rest of the record behind the header.
  walkHobList(reinterpret_cast<uintptr_t>(phit), [&summary](const EFI_HOB_GENERIC_HEADER &hob) {
    summary.hobs.push_back(describeHob(&hob, reinterpret_cast<uintptr_t>(&hob)));
  });
  measureMemoryStack(summary);

  // The list began in temporary RAM; the PHIT left there keeps the bounds it
  // had when the list moved, or has now when it never did.
  uint64_t temp_phit = reinterpret_cast<uintptr_t>(report.hand_off.PeiTemporaryRamBase);
  if (inBoardRam(temp_phit, sizeof(EFI_HOB_HANDOFF_INFO_TABLE))) {
    const EFI_HOB_HANDOFF_INFO_TABLE *first = at<EFI_HOB_HANDOFF_INFO_TABLE>(temp_phit);
    if (first->Header.HobType == EFI_HOB_TYPE_HANDOFF) {
      // Free memory starts right behind the list, so the distance from the PHIT is the list's
      // size: a PHIT at 0x80000 with free memory from 0x80C00 gives 3072 bytes.
      summary.temp_hob_bytes = static_cast<uint32_t>(first->EfiFreeMemoryBottom - temp_phit);
    }
  }
  return summary;
}

}  // namespace peisim
