/* Leaves the CPU HOB: the processor's physical-address width from CPUID leaf
   0x80000008 and a 16-bit I/O space. */
#include "pei_hob.h"
#include "peim_lib.h"
#include "sample_guids.h"

#define CPUID_EXTENDED_MAX 0x80000000u
#define CPUID_ADDRESS_SIZES 0x80000008u
/* Processors without the leaf address 36 bits. */
#define DEFAULT_ADDRESS_WIDTH 36u
#define IO_SPACE_WIDTH 16u

/* Written by the image builder, never by code: volatile so the compiler
   keeps the load. */
volatile UINT64 gCpuidLink[2] = {SAMPLE_CPUID_LINK_MARKER, 0};

static VOID ReadCpuid(UINT32 Leaf, UINT32 Registers[4]) {
  SAMPLE_CPUID Link = (SAMPLE_CPUID)(UINTN)gCpuidLink[1];
  if (Link != NULL) {
    Link(Leaf, Registers);
    return;
  }
  __asm__ volatile("cpuid"
                   : "=a"(Registers[0]), "=b"(Registers[1]), "=c"(Registers[2]), "=d"(Registers[3])
                   : "a"(Leaf), "c"(0));
}

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  UINT32 Registers[4] = {0, 0, 0, 0};
  UINT8 Width = DEFAULT_ADDRESS_WIDTH;
  ReadCpuid(CPUID_EXTENDED_MAX, Registers);
  if (Registers[0] >= CPUID_ADDRESS_SIZES) {
    ReadCpuid(CPUID_ADDRESS_SIZES, Registers);
    Width = (UINT8)Registers[0];
  }
  EFI_HOB_CPU *Hob = NULL;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_CPU, sizeof(*Hob), (VOID **)&Hob);
  if (Status != EFI_SUCCESS) return Status;
  Hob->SizeOfMemorySpace = Width;
  Hob->SizeOfIoSpace = IO_SPACE_WIDTH;
  memset(Hob->Reserved, 0, sizeof(Hob->Reserved));
  return EFI_SUCCESS;
}
