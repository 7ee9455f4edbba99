// The loader operations behind gPeiImageLoader, on a PEI_IMAGE_CONTEXT whose
// Reader reads the image file.
#pragma once

#include "core/image_loader.h"

extern "C" {
// Fills the context from the headers: kind, machine, subsystem, the linked
// address and size, and where the CodeView entry lies.
[[nodiscard]] EFI_STATUS EFIAPI PeiImageInfo(CONST PEI_IMAGE_LOADER *This, PEI_IMAGE_CONTEXT *Context);
// Copies headers and sections to Context->Address, which holds Context->Size
// bytes, and places the CodeView record.
[[nodiscard]] EFI_STATUS EFIAPI PeiImageLoad(CONST PEI_IMAGE_LOADER *This, PEI_IMAGE_CONTEXT *Context);
// Applies the base relocations of the loaded image for Context->Address.
[[nodiscard]] EFI_STATUS EFIAPI PeiImageRelocate(CONST PEI_IMAGE_LOADER *This, PEI_IMAGE_CONTEXT *Context);
[[nodiscard]] EFI_STATUS EFIAPI PeiImageUnload(CONST PEI_IMAGE_LOADER *This, PEI_IMAGE_CONTEXT *Context);
}
