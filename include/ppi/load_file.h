/* Loads the executable image of a firmware file. */
#ifndef PPI_LOAD_FILE_H_
#define PPI_LOAD_FILE_H_

#include "../pei_services.h"

/* LoadFile turns a file handle into an image ready to call, reporting its address, size, entry
   point and authentication state through the output pointers. */
#define EFI_PEI_LOAD_FILE_PPI_GUID \
  EFI_GUID_INIT(0xB9E0ABFE, 0x5979, 0x4914, 0x97, 0x7F, 0x6D, 0xEE, 0x78, 0xC2, 0x78, 0xA6)

typedef struct _EFI_PEI_LOAD_FILE_PPI EFI_PEI_LOAD_FILE_PPI;

/* Addresses and size are 64-bit even where pointers are 32-bit. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOAD_FILE)(CONST EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                              EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                              EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

struct _EFI_PEI_LOAD_FILE_PPI {
  EFI_PEI_LOAD_FILE LoadFile;
};

#endif
