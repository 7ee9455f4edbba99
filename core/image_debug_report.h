// The image-loaded event for a debug agent.
#pragma once

#include "core/pei_core_private.h"

struct PE_HEADER_VIEW;  // core/image_header.h

// Tells a debug agent where an image lies, where its code starts and which
// file its symbols are in, from the image's headers as they lie at
// ImageAddress: View when the caller decoded them there already, else
// decoded here. Only the first Readable bytes are looked at: in place that
// is the section, not SizeOfImage.
VOID PeiReportImage(EFI_PEI_FILE_HANDLE FileHandle, UINT64 ImageAddress, UINT64 ImageSize, UINT64 Readable,
                    UINT64 EntryPoint, UINT32 HeaderOffset, CONST PE_HEADER_VIEW *View, BOOLEAN InPlace);

// Tells a debug agent that the image of FileHandle, which would have run at
// ImageAddress from EntryPoint, was refused, and why.
VOID PeiReportRefusedImage(EFI_PEI_FILE_HANDLE FileHandle, UINT64 ImageAddress, UINT64 EntryPoint, UINT32 Reason,
                           BOOLEAN InPlace, BOOLEAN IsTe);
