// The PE32, PE32+ and TE header fields every loader step needs, read from
// the image through its reader or from a copy in memory, and the mapping of
// RVAs and file offsets onto the image's bytes.
#pragma once

#include "core/image_loader.h"
#include "pe_image.h"

inline constexpr UINT32 PE_HEADER_READ_SIZE = sizeof(EFI_IMAGE_NT_HEADERS64);  // 264
inline constexpr UINT32 PE_TE_HEADER_SIZE = sizeof(EFI_TE_IMAGE_HEADER);
inline constexpr UINT32 PE_SECTION_HEADER_SIZE = sizeof(EFI_IMAGE_SECTION_HEADER);
inline constexpr UINT32 PE_DEBUG_ENTRY_SIZE = sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);

struct PE_HEADER_VIEW {
  BOOLEAN IsTe;
  BOOLEAN Pe32;  // PE32 optional header layout, else PE32+
  UINT16 Machine;
  UINT16 Subsystem;
  UINT16 Magic;
  UINT16 NumberOfSections;
  UINT16 Characteristics;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 SectionAlignment;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT64 ImageBase;
  UINT32 ImageBaseOffset;  // of the ImageBase field, from the start of the header
  UINT32 SectionTable;     // offset of the first section header, from the image start
  EFI_IMAGE_DATA_DIRECTORY Relocations;
  EFI_IMAGE_DATA_DIRECTORY Debug;
};

BOOLEAN PeAcceptedMachine(UINT16 Machine);
BOOLEAN PeAcceptedSubsystem(UINT16 Subsystem);

// Decodes the first PE_HEADER_READ_SIZE bytes of Header, which lies at
// HeaderOffset of its image. FALSE when there is neither a TE nor a PE header.
BOOLEAN PeParseHeader(CONST UINT8 *Header, UINT32 HeaderOffset, PE_HEADER_VIEW *View);

// Decodes the header at HeaderOffset of an image in memory of which Readable
// bytes may be read: where it lies when those bytes hold all
// PE_HEADER_READ_SIZE of it, else from a copy whose missing part reads as
// zeros.
BOOLEAN PeParseHeaderAt(CONST UINT8 *Image, UINT32 HeaderOffset, UINT64 Readable, PE_HEADER_VIEW *View);

// Offset from the image's first byte at which an RVA lives: the RVA itself
// for PE, moved by the stripped headers for TE. FALSE when it lies before
// the image or [offset, offset + Length) passes Limit.
BOOLEAN PeRvaToOffset(CONST PE_HEADER_VIEW &View, UINT64 Rva, UINT64 Length, UINT64 Limit, UINT64 *Offset);

// TRUE when Rva lies in a section that holds code (marked as code or as
// executable), as its header reads among the first Readable bytes of Image.
BOOLEAN PeRvaInCode(CONST UINT8 *Image, UINT64 Readable, CONST PE_HEADER_VIEW &View, UINT64 Rva);

// File offset of a PointerToRawData value: TE moves it like an RVA.
BOOLEAN PeFileOffset(CONST PE_HEADER_VIEW &View, UINT32 PeOffset, UINT64 *Offset);

// Size bytes at Offset of the image, through the context's reader.
[[nodiscard]] inline EFI_STATUS PeReadImage(CONST PEI_IMAGE_CONTEXT *Context, UINT64 Offset, UINTN Size, VOID *Buffer) {
  UINTN Count = Size;
  return Context->Reader(Context->ReaderHandle, (UINTN)Offset, &Count, Buffer);
}

// Reads the DOS header and the PE or TE header into a view, and notes the
// header's offset in the context.
[[nodiscard]] EFI_STATUS PeReadHeader(PEI_IMAGE_CONTEXT *Context, PE_HEADER_VIEW *View);

// Walks the section headers through the reader; for each, calls Visit,
// which returns TRUE to stop.
template <typename VISIT>
[[nodiscard]] EFI_STATUS PeForEachSectionHeader(CONST PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View,
                                                VISIT Visit) {
  for (UINT32 Index = 0; Index < View.NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    EFI_STATUS Status = PeReadImage(Context, (UINT64)View.SectionTable + (UINT64)Index * PE_SECTION_HEADER_SIZE,
                                    sizeof(Section), &Section);
    if (Status != EFI_SUCCESS) return Status;
    if (Visit(Section)) break;
  }
  return EFI_SUCCESS;
}

// Bytes a section takes in the image: its virtual or its raw size, whichever
// is larger.
inline UINT32 PeSectionExtent(CONST EFI_IMAGE_SECTION_HEADER &Section) {
  return Section.VirtualSize > Section.SizeOfRawData ? Section.VirtualSize : Section.SizeOfRawData;
}
