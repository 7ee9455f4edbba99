#include "core/image_debug_report.h"

#include "core/debug_events.h"
#include "core/image_codeview.h"
#include "platform/base_lib.h"
#include "platform/primitives.h"

namespace {

constexpr UINT32 kCodeSection = EFI_IMAGE_SCN_CNT_CODE;

// Address of the first code section whose header and start lie in the
// readable bytes, or 0.
UINT64 FindCodeAddress(CONST UINT8 *Image, UINT64 ImageAddress, UINT64 Readable, CONST PE_HEADER_VIEW &View) {
  for (UINT32 Index = 0; Index < View.NumberOfSections; Index++) {
    UINT64 At = (UINT64)View.SectionTable + (UINT64)Index * PE_SECTION_HEADER_SIZE;
    if (At + PE_SECTION_HEADER_SIZE > Readable) return 0;
    EFI_IMAGE_SECTION_HEADER Section = ReadUnaligned<EFI_IMAGE_SECTION_HEADER>(Image + At);
    UINT64 Offset = 0;
    if ((Section.Characteristics & kCodeSection) != 0 &&
        PeRvaToOffset(View, Section.VirtualAddress, 1, Readable, &Offset)) {
      return ImageAddress + Offset;
    }
  }
  return 0;
}

}  // namespace

VOID PeiReportImage(EFI_PEI_FILE_HANDLE FileHandle, UINT64 ImageAddress, UINT64 ImageSize, UINT64 Readable,
                    UINT64 EntryPoint, UINT32 HeaderOffset, CONST PE_HEADER_VIEW *View, BOOLEAN InPlace) {
  struct {
    PEI_DEBUG_IMAGE_LOADED Record;
    CHAR8 Path[PEI_DEBUG_MAX_PATH + 1];
  } Event;
  // Only the path's PathLength bytes are sent: the rest stays as it is.
  Event.Record = PEI_DEBUG_IMAGE_LOADED{};
  Event.Record.FileHandle = (UINTN)FileHandle;
  Event.Record.ImageAddress = ImageAddress;
  Event.Record.ImageSize = ImageSize;
  Event.Record.EntryPoint = EntryPoint;

  CONST UINT8 *Image = (CONST UINT8 *)(UINTN)ImageAddress;
  PE_HEADER_VIEW Decoded;
  if (View == nullptr && PeParseHeaderAt(Image, HeaderOffset, Readable, &Decoded)) View = &Decoded;
  if (View != nullptr) {
    Event.Record.Flags = (InPlace ? PEI_DEBUG_IMAGE_IN_PLACE : 0) | (View->IsTe ? PEI_DEBUG_IMAGE_TE : 0);
    Event.Record.CodeAddress = FindCodeAddress(Image, ImageAddress, Readable, *View);
    // The CodeView record names the image's file: "RSDS" GUID age path, or
    // "NB10" offset time age path.
    Event.Record.PathLength = PeCopyCodeViewPath(Image, Readable, *View, Event.Path, Event.Record.Identity);
  }
  DebugAgentEvent(PEI_DEBUG_EVENT_IMAGE_LOADED, &Event, sizeof(Event.Record) + Event.Record.PathLength);
}

VOID PeiReportRefusedImage(EFI_PEI_FILE_HANDLE FileHandle, UINT64 ImageAddress, UINT64 EntryPoint, UINT32 Reason,
                           BOOLEAN InPlace, BOOLEAN IsTe) {
  PEI_DEBUG_IMAGE_REFUSED Event = {};
  Event.FileHandle = (UINTN)FileHandle;
  Event.ImageAddress = ImageAddress;
  Event.EntryPoint = EntryPoint;
  Event.Reason = Reason;
  Event.Flags = (InPlace ? PEI_DEBUG_IMAGE_IN_PLACE : 0) | (IsTe ? PEI_DEBUG_IMAGE_TE : 0);
  DebugAgentEvent(PEI_DEBUG_EVENT_IMAGE_REFUSED, &Event, sizeof(Event));
}
