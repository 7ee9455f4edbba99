// PE32/TE image loading: the loader operations and their context
// (core/image_operations.cpp, core/image_relocate.cpp) and the core's
// LoadFile PPI over them (core/load_file.cpp).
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

// The image the core's reader reads from: the image data of a file's PE32
// or TE section and its length. The reader refuses to read past Size, so a
// header with absurd offsets or sizes cannot make the loader leave the
// section.
struct PEI_IMAGE_SOURCE {
  CONST UINT8 *Data;
  UINTN Size;
};

// The core's Reader. ReaderHandle is a PEI_IMAGE_SOURCE. Copies *ReadSize
// bytes from FileOffset to Buffer; a read that would pass the end of the
// image copies what there is, sets *ReadSize to that count and fails with
// EFI_LOAD_ERROR.
extern "C" [[nodiscard]] EFI_STATUS EFIAPI PeiImageRead(VOID *ReaderHandle, UINTN FileOffset, UINTN *ReadSize,
                                                        VOID *Buffer);

// The running image's loader table and LoadFile descriptor.
extern CONST PEI_IMAGE_LOADER gPeiImageLoader;
extern CONST EFI_PEI_PPI_DESCRIPTOR gPeiLoadFileDescriptor;
