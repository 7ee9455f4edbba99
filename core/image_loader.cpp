#include "core/image_loader.h"

#include "ppi/load_file.h"

namespace {

constexpr EFI_GUID kLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;

EFI_STATUS EFIAPI NotYetLoadable(CONST PEI_IMAGE_LOADER *, PEI_IMAGE_CONTEXT *Context) {
  return Context == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ImageUnload(CONST PEI_IMAGE_LOADER *, PEI_IMAGE_CONTEXT *) { return EFI_SUCCESS; }

// Images are found in sections; until the section walk exists no file holds one.
EFI_STATUS EFIAPI LoadFile(CONST EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE, EFI_PHYSICAL_ADDRESS *, UINT64 *,
                           EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  *EntryPoint = 0;
  *AuthenticationState = 0;
  return EFI_NOT_FOUND;
}

constinit CONST EFI_PEI_LOAD_FILE_PPI kLoadFilePpi = {LoadFile};

}  // namespace

constinit CONST PEI_IMAGE_LOADER gPeiImageLoader = {NotYetLoadable, NotYetLoadable, NotYetLoadable, ImageUnload};

constinit CONST EFI_PEI_PPI_DESCRIPTOR gPeiLoadFileDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kLoadFilePpiGuid,
    (VOID *)&kLoadFilePpi,
};
