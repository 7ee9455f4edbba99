/* One link of a dependency chain, for measuring the dispatcher: installs a
   PPI named by its own file. When its depex waits for a PPI ("PUSH guid
   ..."), the link takes that PPI's place in the database instead of a new
   slot, so that chains of hundreds of links fit the database. */
#include "peim_lib.h"
#include "pi_firmware_volume.h"

typedef struct {
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
  EFI_GUID Name;
} CHAIN_LINK;

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_FV_FILE_INFO Info;
  EFI_STATUS Status = (*PeiServices)->FfsGetFileInfo(FileHandle, &Info);
  if (Status != EFI_SUCCESS) return Status;
  CHAIN_LINK *Link = NULL;
  Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Link), (VOID **)&Link);
  if (Status != EFI_SUCCESS) return Status;
  memcpy(&Link->Name, &Info.FileName, sizeof(EFI_GUID));
  Link->Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Link->Descriptor.Guid = &Link->Name;
  Link->Descriptor.Ppi = &Link->Name;

  CONST UINT8 *Depex = NULL;
  if ((*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_PEI_DEPEX, FileHandle, (VOID **)&Depex) ==
          EFI_SUCCESS &&
      Depex[0] == EFI_DEP_PUSH) {
    EFI_GUID Waited;
    EFI_PEI_PPI_DESCRIPTOR *Previous = NULL;
    memcpy(&Waited, Depex + 1, sizeof(Waited));
    if ((*PeiServices)->LocatePpi(PeiServices, &Waited, 0, &Previous, NULL) == EFI_SUCCESS) {
      return (*PeiServices)->ReInstallPpi(PeiServices, Previous, &Link->Descriptor);
    }
  }
  return (*PeiServices)->InstallPpi(PeiServices, &Link->Descriptor);
}
