// The CodeView entry of an image's debug directory: found while the image is
// examined, placed while it is loaded, and read back for the debug agent.
#pragma once

#include "core/image_header.h"

// Notes the RVA of the CodeView entry in Context->DebugEntryRva. A record in
// the file but in no section grows Context->Size by its length, as it will be
// appended after the image.
[[nodiscard]] EFI_STATUS PeFindDebugEntry(PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View);

// Copies an appended record behind LastSection of the image at Image, points
// its entry at it and sets Context->CodeViewRecord.
[[nodiscard]] EFI_STATUS PePlaceCodeView(PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View, UINT8 *Image,
                                         CONST EFI_IMAGE_SECTION_HEADER *LastSection);

// The file path named by the first CodeView entry of an image in memory, of
// which Readable bytes may be read. Copies at most PEI_DEBUG_MAX_PATH
// characters to Path and returns their count, 0 without a path. An RSDS
// record's GUID and age go to Identity (PEI_DEBUG_IDENTITY_SIZE bytes),
// which is left alone otherwise.
UINT32 PeCopyCodeViewPath(CONST UINT8 *Image, UINT64 Readable, CONST PE_HEADER_VIEW &View, CHAR8 *Path,
                          UINT8 *Identity);
