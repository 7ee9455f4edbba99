// PE32/TE image loading: the core's LoadFile PPI and its loader operations.
#pragma once

#include "core/pei_core_private.h"

typedef EFI_STATUS(EFIAPI *PEI_IMAGE_READ)(VOID *ReaderHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);

struct PEI_IMAGE_CONTEXT {
  UINT64 Address;
  UINT64 Size;
  UINT64 Entry;
  PEI_IMAGE_READ Reader;
  VOID *ReaderHandle;
  UINT32 SectionAlignment;
  UINT32 HeaderOffset;
  UINT32 DebugEntryRva;
  VOID *CodeViewRecord;
  UINT32 SizeOfHeaders;
  UINT16 Machine;
  UINT16 Subsystem;
  BOOLEAN RelocsStripped;
  BOOLEAN IsTe;
};

typedef EFI_STATUS(EFIAPI *PEI_IMAGE_OPERATION)(CONST PEI_IMAGE_LOADER *This, PEI_IMAGE_CONTEXT *Context);

struct PEI_IMAGE_LOADER {
  PEI_IMAGE_OPERATION ImageInfo;
  PEI_IMAGE_OPERATION ImageLoad;
  PEI_IMAGE_OPERATION ImageRelocate;
  PEI_IMAGE_OPERATION ImageUnload;
};

// The running image's loader table and LoadFile descriptor.
extern CONST PEI_IMAGE_LOADER gPeiImageLoader;
extern CONST EFI_PEI_PPI_DESCRIPTOR gPeiLoadFileDescriptor;
