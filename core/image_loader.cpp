#include "core/image_loader.h"

#include "core/debug_events.h"
#include "core/memory_services.h"
#include "core/section.h"
#include "pe_image.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/primitives.h"
#include "platform/services_pointer.h"
#include "ppi/load_file.h"

namespace {

constexpr EFI_GUID kLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;
constexpr UINT32 kTeHeaderSize = sizeof(EFI_TE_IMAGE_HEADER);
constexpr UINT32 kHeaderReadSize = sizeof(EFI_IMAGE_NT_HEADERS64);  // 264
constexpr UINT32 kSectionHeaderSize = sizeof(EFI_IMAGE_SECTION_HEADER);
constexpr UINT32 kDebugEntrySize = sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
constexpr UINT32 kFileHeaderOffset = 4;                                      // after the PE signature
constexpr UINT32 kOptionalHeaderOffset = 4 + sizeof(EFI_IMAGE_FILE_HEADER);  // 24
constexpr UINT32 kCodeSection = 0x00000020;                                  // IMAGE_SCN_CNT_CODE

BOOLEAN AcceptedMachine(UINT16 Machine) {
  return Machine == IMAGE_FILE_MACHINE_I386 || Machine == IMAGE_FILE_MACHINE_X64 || Machine == IMAGE_FILE_MACHINE_EBC;
}

BOOLEAN AcceptedSubsystem(UINT16 Subsystem) {
  return Subsystem >= EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION && Subsystem <= EFI_IMAGE_SUBSYSTEM_SAL_RUNTIME_DRIVER;
}

// The header fields every operation needs, from a PE or TE header however
// it was obtained (read through the reader, or in memory).
struct HEADER_VIEW {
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

// The optional-header fields both layouts share; returns NumberOfRvaAndSizes.
template <typename OPTIONAL_HEADER>
UINT32 ReadOptionalHeader(CONST UINT8 *Optional, HEADER_VIEW *View) {
  OPTIONAL_HEADER Pe = ReadUnaligned<OPTIONAL_HEADER>(Optional);
  View->AddressOfEntryPoint = Pe.AddressOfEntryPoint;
  View->BaseOfCode = Pe.BaseOfCode;
  View->SectionAlignment = Pe.SectionAlignment;
  View->SizeOfImage = Pe.SizeOfImage;
  View->SizeOfHeaders = Pe.SizeOfHeaders;
  View->Subsystem = Pe.Subsystem;
  View->ImageBase = Pe.ImageBase;
  View->ImageBaseOffset = kOptionalHeaderOffset + offsetof(OPTIONAL_HEADER, ImageBase);
  return Pe.NumberOfRvaAndSizes;
}

// Copies up to kHeaderReadSize bytes of the header at HeaderOffset of an
// image of which Readable bytes may be read; the rest reads as zeros.
VOID CopyHeader(UINT8 (&Header)[kHeaderReadSize], CONST UINT8 *Image, UINT64 HeaderOffset, UINT64 Readable) {
  SetMem(Header, sizeof(Header), 0);
  if (HeaderOffset >= Readable) return;
  UINT64 Available = Readable - HeaderOffset;
  CopyMem(Header, Image + HeaderOffset, Available < kHeaderReadSize ? (UINTN)Available : kHeaderReadSize);
}

// Decodes the first kHeaderReadSize bytes at HeaderOffset (zero-padded when
// the image is shorter). FALSE when there is neither a TE nor a PE header.
BOOLEAN ParseHeader(CONST UINT8 *Header, UINT32 HeaderOffset, HEADER_VIEW *View) {
  SetMem(View, sizeof(*View), 0);
  if (ReadUnaligned<UINT16>(Header) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    EFI_TE_IMAGE_HEADER Te = ReadUnaligned<EFI_TE_IMAGE_HEADER>(Header);
    View->IsTe = TRUE;
    View->Machine = Te.Machine;
    View->Subsystem = Te.Subsystem;
    View->NumberOfSections = Te.NumberOfSections;
    View->StrippedSize = Te.StrippedSize;
    View->AddressOfEntryPoint = Te.AddressOfEntryPoint;
    View->BaseOfCode = Te.BaseOfCode;
    View->SectionAlignment = PEI_PAGE_SIZE;
    View->ImageBase = Te.ImageBase;
    View->ImageBaseOffset = offsetof(EFI_TE_IMAGE_HEADER, ImageBase);
    View->SectionTable = kTeHeaderSize;
    View->Relocations = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    View->Debug = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
    return TRUE;
  }
  if (ReadUnaligned<UINT32>(Header) != EFI_IMAGE_NT_SIGNATURE) return FALSE;
  EFI_IMAGE_FILE_HEADER File = ReadUnaligned<EFI_IMAGE_FILE_HEADER>(Header + kFileHeaderOffset);
  CONST UINT8 *Optional = Header + kOptionalHeaderOffset;
  View->Machine = File.Machine;
  View->NumberOfSections = File.NumberOfSections;
  View->Characteristics = File.Characteristics;
  View->Magic = ReadUnaligned<UINT16>(Optional);
  // The machine decides the layout; only other machines go by the magic.
  if (File.Machine == IMAGE_FILE_MACHINE_I386) {
    View->Pe32 = TRUE;
  } else if (File.Machine == IMAGE_FILE_MACHINE_X64) {
    View->Pe32 = FALSE;
  } else {
    View->Pe32 = View->Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  }
  // Only the part of a PE32+ header inside the 264 bytes read is used.
  UINT32 Directories = View->Pe32 ? ReadOptionalHeader<EFI_IMAGE_OPTIONAL_HEADER32>(Optional, View)
                                  : ReadOptionalHeader<EFI_IMAGE_OPTIONAL_HEADER64>(Optional, View);
  CONST UINT8 *DataDirectory = Optional + (View->Pe32 ? offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory)
                                                      : offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory));
  if (Directories > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    View->Relocations =
        ReadUnaligned<EFI_IMAGE_DATA_DIRECTORY>(DataDirectory + 8 * EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  }
  if (Directories > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
    View->Debug = ReadUnaligned<EFI_IMAGE_DATA_DIRECTORY>(DataDirectory + 8 * EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  }
  View->SectionTable = HeaderOffset + kOptionalHeaderOffset + File.SizeOfOptionalHeader;
  return TRUE;
}

// Offset from the image's first byte at which an RVA lives: the RVA itself
// for PE, moved by the stripped headers for TE. FALSE when it lies before
// the image or [offset, offset + Length) passes Limit.
BOOLEAN RvaToOffset(CONST HEADER_VIEW &View, UINT64 Rva, UINT64 Length, UINT64 Limit, UINT64 *Offset) {
  UINT64 Shift = View.IsTe ? View.StrippedSize : 0;
  UINT64 Add = View.IsTe ? kTeHeaderSize : 0;
  if (Rva + Add < Shift) return FALSE;
  UINT64 Result = Rva + Add - Shift;
  if (Result > Limit || Length > Limit - Result) return FALSE;
  *Offset = Result;
  return TRUE;
}

// File offset of a PointerToRawData value: TE moves it like an RVA.
BOOLEAN FileOffset(CONST HEADER_VIEW &View, UINT32 PeOffset, UINT64 *Offset) {
  UINT64 Shift = View.IsTe ? View.StrippedSize : 0;
  UINT64 Add = View.IsTe ? kTeHeaderSize : 0;
  if ((UINT64)PeOffset + Add < Shift) return FALSE;
  *Offset = (UINT64)PeOffset + Add - Shift;
  return TRUE;
}

EFI_STATUS Read(CONST PEI_IMAGE_CONTEXT *Context, UINT64 Offset, UINTN Size, VOID *Buffer) {
  UINTN Count = Size;
  return Context->Reader(Context->ReaderHandle, (UINTN)Offset, &Count, Buffer);
}

// Reads the DOS header and the PE or TE header into a view.
EFI_STATUS ReadHeader(PEI_IMAGE_CONTEXT *Context, HEADER_VIEW *View) {
  EFI_IMAGE_DOS_HEADER Dos;
  SetMem(&Dos, sizeof(Dos), 0);
  EFI_STATUS Status = Read(Context, 0, sizeof(Dos), &Dos);
  if (Status != EFI_SUCCESS) return Status;
  Context->HeaderOffset = Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE ? Dos.e_lfanew : 0;

  UINT8 Header[kHeaderReadSize];
  SetMem(Header, sizeof(Header), 0);
  UINTN Count = sizeof(Header);
  Status = Context->Reader(Context->ReaderHandle, Context->HeaderOffset, &Count, Header);
  // A small TE image may end within the 264 bytes; its header is 40.
  BOOLEAN ShortTe = Count >= kTeHeaderSize && ReadUnaligned<UINT16>(Header) == EFI_TE_IMAGE_HEADER_SIGNATURE;
  if (Status != EFI_SUCCESS && !ShortTe) return Status;
  if (!ParseHeader(Header, Context->HeaderOffset, View)) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

// Walks the section headers through the reader; for each, calls Visit.
template <typename VISIT>
EFI_STATUS ForEachSectionHeader(CONST PEI_IMAGE_CONTEXT *Context, CONST HEADER_VIEW &View, VISIT Visit) {
  for (UINT32 Index = 0; Index < View.NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    EFI_STATUS Status =
        Read(Context, (UINT64)View.SectionTable + (UINT64)Index * kSectionHeaderSize, sizeof(Section), &Section);
    if (Status != EFI_SUCCESS) return Status;
    if (Visit(Section)) break;
  }
  return EFI_SUCCESS;
}

// Finds the CodeView entry of the debug directory (step 7 of ImageInfo).
EFI_STATUS FindDebugEntry(PEI_IMAGE_CONTEXT *Context, CONST HEADER_VIEW &View) {
  UINT32 DirectoryRva = View.Debug.VirtualAddress;
  if (DirectoryRva == 0 && View.Debug.Size == 0) return EFI_SUCCESS;
  UINT64 DirectoryOffset = 0;
  EFI_STATUS Status = ForEachSectionHeader(Context, View, [&](CONST EFI_IMAGE_SECTION_HEADER &Section) {
    if (DirectoryRva < Section.VirtualAddress ||
        (UINT64)DirectoryRva >= (UINT64)Section.VirtualAddress + Section.VirtualSize) {
      return FALSE;
    }
    UINT64 Offset = 0;
    if (FileOffset(View, Section.PointerToRawData, &Offset)) {
      DirectoryOffset = Offset + (DirectoryRva - Section.VirtualAddress);
    }
    return TRUE;
  });
  if (Status != EFI_SUCCESS || DirectoryOffset == 0) return Status;

  UINT32 Entries = View.Debug.Size / kDebugEntrySize;
  for (UINT32 Index = 0; Index < Entries; Index++) {
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
    Status = Read(Context, DirectoryOffset + (UINT64)Index * kDebugEntrySize, sizeof(Entry), &Entry);
    if (Status != EFI_SUCCESS) return Status;
    if (Entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) continue;
    Context->DebugEntryRva = DirectoryRva + Index * kDebugEntrySize;
    // A record in the file but in no section is appended after the image.
    if (!View.IsTe && Entry.RVA == 0 && Entry.FileOffset != 0) Context->Size += Entry.SizeOfData;
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImageInfo(CONST PEI_IMAGE_LOADER *, PEI_IMAGE_CONTEXT *Context) {
  if (Context == nullptr) return EFI_INVALID_PARAMETER;
  HEADER_VIEW View;
  EFI_STATUS Status = ReadHeader(Context, &View);
  if (Status != EFI_SUCCESS) return Status;

  Context->IsTe = View.IsTe;
  Context->Machine = View.Machine;
  Context->Subsystem = View.Subsystem;
  Context->SectionAlignment = View.SectionAlignment;
  Context->DebugEntryRva = 0;
  Context->CodeViewRecord = nullptr;
  if (View.IsTe) {
    // Headers that end before the stripped ones would is no TE header.
    if ((UINT64)View.BaseOfCode + kTeHeaderSize < View.StrippedSize) return EFI_UNSUPPORTED;
    Context->SizeOfHeaders = View.BaseOfCode - View.StrippedSize + kTeHeaderSize;
    Context->Address = View.ImageBase + View.StrippedSize - kTeHeaderSize;
    Context->RelocsStripped = FALSE;
    // The image ends with its relocation or debug directory; the section
    // ends are taken too, so that an image laid out otherwise still fits.
    UINT64 End = (UINT64)View.Relocations.VirtualAddress + View.Relocations.Size;
    if (View.Debug.VirtualAddress > View.Relocations.VirtualAddress) {
      End = (UINT64)View.Debug.VirtualAddress + View.Debug.Size;
    }
    Status = ForEachSectionHeader(Context, View, [&](CONST EFI_IMAGE_SECTION_HEADER &Section) {
      UINT32 Extent = Section.VirtualSize > Section.SizeOfRawData ? Section.VirtualSize : Section.SizeOfRawData;
      if ((UINT64)Section.VirtualAddress + Extent > End) End = (UINT64)Section.VirtualAddress + Extent;
      return FALSE;
    });
    if (Status != EFI_SUCCESS) return Status;
    // With fewer stripped bytes than the TE header, RVAs lie further in.
    if (View.StrippedSize < kTeHeaderSize) End += kTeHeaderSize - View.StrippedSize;
    Context->Size = End;
  } else {
    if (View.Machine != IMAGE_FILE_MACHINE_I386 && View.Machine != IMAGE_FILE_MACHINE_X64 &&
        View.Magic != EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC && View.Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
      return EFI_UNSUPPORTED;
    }
    Context->SizeOfHeaders = View.SizeOfHeaders;
    Context->Size = View.SizeOfImage;
    Context->Address = View.ImageBase;
    Context->RelocsStripped = (View.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
  }
  if (!AcceptedMachine(View.Machine) || !AcceptedSubsystem(View.Subsystem)) return EFI_UNSUPPORTED;
  // A PE image without a section alignment cannot be placed.
  if (!View.IsTe && View.SectionAlignment == 0) return EFI_UNSUPPORTED;
  return FindDebugEntry(Context, View);
}

// Places the CodeView record (step 8 of ImageLoad).
EFI_STATUS PlaceCodeView(PEI_IMAGE_CONTEXT *Context, CONST HEADER_VIEW &View, UINT8 *Image,
                         CONST EFI_IMAGE_SECTION_HEADER *LastSection) {
  UINT64 EntryOffset = 0;
  if (Context->DebugEntryRva == 0 ||
      !RvaToOffset(View, Context->DebugEntryRva, kDebugEntrySize, Context->Size, &EntryOffset)) {
    return EFI_SUCCESS;
  }
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry = ReadUnaligned<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(Image + EntryOffset);
  if (!View.IsTe && Entry.RVA == 0 && Entry.FileOffset != 0 && LastSection != nullptr) {
    UINT32 Extent =
        LastSection->VirtualSize > LastSection->SizeOfRawData ? LastSection->VirtualSize : LastSection->SizeOfRawData;
    UINT64 RecordRva = (UINT64)LastSection->VirtualAddress + Extent;
    UINT64 RecordOffset = 0;
    if (RecordRva > 0xFFFFFFFFull || !RvaToOffset(View, RecordRva, Entry.SizeOfData, Context->Size, &RecordOffset) ||
        Read(Context, Entry.FileOffset, Entry.SizeOfData, Image + RecordOffset) != EFI_SUCCESS) {
      return EFI_LOAD_ERROR;
    }
    Entry.RVA = (UINT32)RecordRva;
    WriteUnaligned(Image + EntryOffset + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), Entry.RVA);
  }
  UINT64 RecordOffset = 0;
  if (Entry.RVA != 0 && RvaToOffset(View, Entry.RVA, sizeof(UINT32), Context->Size, &RecordOffset)) {
    Context->CodeViewRecord = Image + RecordOffset;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImageLoad(CONST PEI_IMAGE_LOADER *This, PEI_IMAGE_CONTEXT *Context) {
  if (Context == nullptr) return EFI_INVALID_PARAMETER;
  PEI_IMAGE_CONTEXT Own = *Context;
  EFI_STATUS Status = ImageInfo(This, &Own);
  if (Status != EFI_SUCCESS) return Status;
  if (Context->Size < Own.Size) return EFI_BUFFER_TOO_SMALL;
  if (Context->Address == 0) return EFI_INVALID_PARAMETER;
  if (Own.RelocsStripped) {
    if (Own.Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) return EFI_LOAD_ERROR;
    if (Context->Address != Own.Address) return EFI_INVALID_PARAMETER;
  }
  if (!Own.IsTe && Context->Address % Own.SectionAlignment != 0) return EFI_INVALID_PARAMETER;
  Context->IsTe = Own.IsTe;
  Context->HeaderOffset = Own.HeaderOffset;
  Context->DebugEntryRva = Own.DebugEntryRva;
  Context->RelocsStripped = Own.RelocsStripped;
  Context->CodeViewRecord = nullptr;

  UINT8 *Image = (UINT8 *)(UINTN)Context->Address;
  if (Own.SizeOfHeaders > Context->Size || Read(Context, 0, Own.SizeOfHeaders, Image) != EFI_SUCCESS) {
    return EFI_LOAD_ERROR;
  }
  // From here on the headers are taken from the copy.
  UINT8 Header[kHeaderReadSize];
  CopyHeader(Header, Image, Own.HeaderOffset, Own.SizeOfHeaders);
  HEADER_VIEW View;
  if (!ParseHeader(Header, Own.HeaderOffset, &View) ||
      (UINT64)View.SectionTable + (UINT64)View.NumberOfSections * kSectionHeaderSize > Own.SizeOfHeaders) {
    return EFI_LOAD_ERROR;
  }

  CONST EFI_IMAGE_SECTION_HEADER *LastSection = nullptr;
  for (UINT32 Index = 0; Index < View.NumberOfSections; Index++) {
    CONST EFI_IMAGE_SECTION_HEADER *Section =
        (CONST EFI_IMAGE_SECTION_HEADER *)(Image + View.SectionTable + Index * kSectionHeaderSize);
    EFI_IMAGE_SECTION_HEADER Copy = ReadUnaligned<EFI_IMAGE_SECTION_HEADER>(Section);
    UINT32 Count = Copy.VirtualSize;
    if (Count == 0 || Count > Copy.SizeOfRawData) Count = Copy.SizeOfRawData;
    UINT32 Extent = Copy.VirtualSize > Count ? Copy.VirtualSize : Count;
    // Every byte the section will occupy must lie inside the image.
    UINT64 Base = 0;
    if (!RvaToOffset(View, Copy.VirtualAddress, Extent, Context->Size, &Base) || Base >= Context->Size) {
      return EFI_LOAD_ERROR;
    }
    if (Copy.SizeOfRawData != 0) {
      UINT64 Source = 0;
      if (!FileOffset(View, Copy.PointerToRawData, &Source)) return EFI_LOAD_ERROR;
      Status = Read(Context, Source, Count, Image + Base);
      if (Status != EFI_SUCCESS) return Status;
    }
    if (Copy.VirtualSize > Count) SetMem(Image + Base + Count, Copy.VirtualSize - Count, 0);
    LastSection = Section;
  }

  UINT64 EntryOffset = 0;
  if (!RvaToOffset(View, View.AddressOfEntryPoint, 1, Context->Size, &EntryOffset)) return EFI_LOAD_ERROR;
  Context->Entry = Context->Address + EntryOffset;
  EFI_IMAGE_SECTION_HEADER Last;
  if (LastSection != nullptr) Last = ReadUnaligned<EFI_IMAGE_SECTION_HEADER>(LastSection);
  return PlaceCodeView(Context, View, Image, LastSection != nullptr ? &Last : nullptr);
}

// Applies one block of base relocations to the image at Image.
EFI_STATUS RelocateBlock(CONST HEADER_VIEW &View, UINT8 *Image, UINT64 Size, UINT64 Block, UINT64 BlockEnd,
                         UINT64 Adjust) {
  UINT32 PageRva = ReadUnaligned<UINT32>(Image + Block);
  // A block whose page lies outside the image has nowhere to apply. In a TE
  // image the page may start in the stripped headers, before the first byte
  // loaded; each target is checked on its own.
  INT64 Page = (INT64)PageRva + (View.IsTe ? (INT64)kTeHeaderSize - View.StrippedSize : 0);
  if (Page >= (INT64)Size) return EFI_LOAD_ERROR;
  for (UINT64 Entry = Block + sizeof(EFI_IMAGE_BASE_RELOCATION); Entry + 2 <= BlockEnd; Entry += 2) {
    UINT16 Fixup = ReadUnaligned<UINT16>(Image + Entry);
    UINT32 Type = Fixup >> 12;
    INT64 Target = Page + (Fixup & 0xFFF);
    INT64 Width = Type == EFI_IMAGE_REL_BASED_DIR64 ? 8 : Type == EFI_IMAGE_REL_BASED_HIGHLOW ? 4 : 2;
    if (Type == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;
    if (Type != EFI_IMAGE_REL_BASED_HIGH && Type != EFI_IMAGE_REL_BASED_LOW && Type != EFI_IMAGE_REL_BASED_HIGHLOW &&
        Type != EFI_IMAGE_REL_BASED_DIR64) {
      return EFI_UNSUPPORTED;
    }
    if (Target < 0 || Target + Width > (INT64)Size) return EFI_LOAD_ERROR;
    UINT8 *At = Image + Target;
    switch (Type) {
      case EFI_IMAGE_REL_BASED_HIGH:
        WriteUnaligned<UINT16>(At, (UINT16)(ReadUnaligned<UINT16>(At) + (UINT16)(Adjust >> 16)));
        break;
      case EFI_IMAGE_REL_BASED_LOW:
        WriteUnaligned<UINT16>(At, (UINT16)(ReadUnaligned<UINT16>(At) + (UINT16)Adjust));
        break;
      case EFI_IMAGE_REL_BASED_HIGHLOW: WriteUnaligned<UINT32>(At, ReadUnaligned<UINT32>(At) + (UINT32)Adjust); break;
      default: WriteUnaligned<UINT64>(At, ReadUnaligned<UINT64>(At) + Adjust); break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImageRelocate(CONST PEI_IMAGE_LOADER *, PEI_IMAGE_CONTEXT *Context) {
  if (Context == nullptr) return EFI_INVALID_PARAMETER;
  if (Context->RelocsStripped) return EFI_SUCCESS;
  UINT8 *Image = (UINT8 *)(UINTN)Context->Address;
  UINT64 Size = Context->Size;
  UINT32 HeaderOffset = Context->IsTe ? 0 : Context->HeaderOffset;
  UINT8 Header[kHeaderReadSize];
  CopyHeader(Header, Image, HeaderOffset, Size);
  HEADER_VIEW View;
  if (!ParseHeader(Header, HeaderOffset, &View) || HeaderOffset + View.ImageBaseOffset + 8 > Size) {
    return EFI_LOAD_ERROR;
  }

  UINT64 NewBase;
  UINT64 Adjust;
  UINT8 *ImageBaseField = Image + HeaderOffset + View.ImageBaseOffset;
  if (View.IsTe) {
    NewBase = Context->Address - View.StrippedSize + kTeHeaderSize;
    Adjust = NewBase - View.ImageBase;
    WriteUnaligned<UINT64>(ImageBaseField, NewBase);
  } else {
    NewBase = Context->Address;
    Adjust = NewBase - View.ImageBase;
    if (View.Pe32) {
      WriteUnaligned<UINT32>(ImageBaseField, (UINT32)NewBase);
    } else {
      WriteUnaligned<UINT64>(ImageBaseField, NewBase);
    }
  }
  Context->Entry = NewBase + View.AddressOfEntryPoint;

  if (View.Relocations.Size == 0) return EFI_SUCCESS;
  UINT64 Directory = 0;
  if (!RvaToOffset(View, View.Relocations.VirtualAddress, View.Relocations.Size, Size, &Directory)) {
    return EFI_LOAD_ERROR;
  }
  UINT64 DirectoryEnd = Directory + View.Relocations.Size;
  for (UINT64 Block = Directory; Block < DirectoryEnd;) {
    if (Block + sizeof(EFI_IMAGE_BASE_RELOCATION) > Size) return EFI_LOAD_ERROR;
    UINT32 SizeOfBlock = ReadUnaligned<UINT32>(Image + Block + offsetof(EFI_IMAGE_BASE_RELOCATION, SizeOfBlock));
    // A block shorter than its header would never move the walk on.
    if (SizeOfBlock < sizeof(EFI_IMAGE_BASE_RELOCATION) || Block + SizeOfBlock > Size) return EFI_LOAD_ERROR;
    EFI_STATUS Status = RelocateBlock(View, Image, Size, Block, Block + SizeOfBlock, Adjust);
    if (Status != EFI_SUCCESS) return Status;
    Block += SizeOfBlock;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImageUnload(CONST PEI_IMAGE_LOADER *, PEI_IMAGE_CONTEXT *) { return EFI_SUCCESS; }

// Tells a debug agent where an image lies and where its code starts, from
// the image's headers as they lie at ImageAddress. Only the first Readable
// bytes are looked at: in place that is the section, not SizeOfImage.
VOID ReportImage(EFI_PEI_FILE_HANDLE FileHandle, UINT64 ImageAddress, UINT64 ImageSize, UINT64 Readable,
                 UINT64 EntryPoint, UINT32 HeaderOffset, BOOLEAN InPlace) {
  struct {
    PEI_DEBUG_IMAGE_LOADED Record;
    CHAR8 Path[PEI_DEBUG_MAX_PATH + 1];
  } Event;
  SetMem(&Event, sizeof(Event), 0);
  Event.Record.FileHandle = (UINTN)FileHandle;
  Event.Record.ImageAddress = ImageAddress;
  Event.Record.ImageSize = ImageSize;
  Event.Record.EntryPoint = EntryPoint;

  CONST UINT8 *Image = (CONST UINT8 *)(UINTN)ImageAddress;
  UINT8 Header[kHeaderReadSize];
  CopyHeader(Header, Image, HeaderOffset, Readable);
  HEADER_VIEW View;
  if (ParseHeader(Header, HeaderOffset, &View)) {
    Event.Record.Flags = (InPlace ? PEI_DEBUG_IMAGE_IN_PLACE : 0) | (View.IsTe ? PEI_DEBUG_IMAGE_TE : 0);
    for (UINT32 Index = 0; Index < View.NumberOfSections; Index++) {
      UINT64 At = (UINT64)View.SectionTable + (UINT64)Index * kSectionHeaderSize;
      if (At + kSectionHeaderSize > Readable) break;
      EFI_IMAGE_SECTION_HEADER Section = ReadUnaligned<EFI_IMAGE_SECTION_HEADER>(Image + At);
      UINT64 Offset = 0;
      if ((Section.Characteristics & kCodeSection) != 0 &&
          RvaToOffset(View, Section.VirtualAddress, 1, Readable, &Offset)) {
        Event.Record.CodeAddress = ImageAddress + Offset;
        break;
      }
    }
    // The CodeView record names the image's file: "RSDS" GUID age path, or
    // "NB10" offset time age path.
    UINT64 Directory = 0;
    if (View.Debug.Size >= kDebugEntrySize &&
        RvaToOffset(View, View.Debug.VirtualAddress, View.Debug.Size, Readable, &Directory)) {
      for (UINT32 Index = 0; Index < View.Debug.Size / kDebugEntrySize; Index++) {
        EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry =
            ReadUnaligned<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(Image + Directory + Index * kDebugEntrySize);
        if (Entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) continue;
        UINT64 Record = 0;
        if (Entry.RVA != 0 && RvaToOffset(View, Entry.RVA, Entry.SizeOfData, Readable, &Record) &&
            Entry.SizeOfData >= 24) {
          UINT32 Signature = ReadUnaligned<UINT32>(Image + Record);
          UINT32 PathStart = Signature == CODEVIEW_SIGNATURE_RSDS ? 24 : Signature == CODEVIEW_SIGNATURE_NB10 ? 16 : 0;
          UINT32 Length = 0;
          while (PathStart != 0 && PathStart + Length < Entry.SizeOfData && Length < PEI_DEBUG_MAX_PATH &&
                 Image[Record + PathStart + Length] != 0) {
            Event.Path[Length] = (CHAR8)Image[Record + PathStart + Length];
            Length++;
          }
          Event.Record.PathLength = Length;
        }
        break;
      }
    }
  }
  DebugAgentEvent(PEI_DEBUG_EVENT_IMAGE_LOADED, &Event, sizeof(Event.Record) + Event.Record.PathLength);
}

EFI_STATUS EFIAPI LoadFile(CONST EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE FileHandle,
                           EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                           UINT32 *AuthenticationState) {
  *EntryPoint = 0;
  *AuthenticationState = 0;
  CONST EFI_PEI_SERVICES **PeiServices = ReadServicesPointer();
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);

  VOID *Data = nullptr;
  EFI_STATUS Status = PeiFfsFindSectionData(PeiServices, EFI_SECTION_TE, FileHandle, &Data);
  if (Status != EFI_SUCCESS) {
    Status = PeiFfsFindSectionData(PeiServices, EFI_SECTION_PE32, FileHandle, &Data);
    if (Status != EFI_SUCCESS) return Status;
  }
  PEI_IMAGE_SOURCE Source = {(CONST UINT8 *)Data, PeiSectionDataSize(Data)};

  // The machine test, on headers copied out of the section only as far as
  // it reaches.
  UINT32 HeaderOffset = 0;
  if (Source.Size >= sizeof(EFI_IMAGE_DOS_HEADER) && ReadUnaligned<UINT16>(Source.Data) == EFI_IMAGE_DOS_SIGNATURE) {
    HeaderOffset = ReadUnaligned<UINT32>(Source.Data + offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
  }
  UINT8 Header[kHeaderReadSize];
  CopyHeader(Header, Source.Data, HeaderOffset, Source.Size);
  HEADER_VIEW View;
  if (!ParseHeader(Header, HeaderOffset, &View) || !AcceptedMachine(View.Machine)) return EFI_UNSUPPORTED;
  BOOLEAN NotLinkedHere = !View.IsTe && View.ImageBase != (UINTN)Source.Data;

  EFI_PHYSICAL_ADDRESS Address;
  UINT64 Size;
  EFI_PHYSICAL_ADDRESS Entry;
  BOOLEAN InPlace = !Private->MemoryInstalled || (Private->HobList->BootMode == BOOT_ON_S3_RESUME && !NotLinkedHere);
  if (InPlace) {
    Address = (UINTN)Source.Data;
    UINT64 EntryOffset = 0;
    if (View.IsTe) {
      Size = Source.Size;
    } else {
      Size = View.SizeOfImage;
    }
    // An entry point outside the section would send the dispatcher into
    // whatever follows it.
    if (!RvaToOffset(View, View.AddressOfEntryPoint, 1, Source.Size, &EntryOffset)) return EFI_LOAD_ERROR;
    Entry = Address + EntryOffset;
  } else {
    PEI_IMAGE_CONTEXT Context;
    SetMem(&Context, sizeof(Context), 0);
    Context.ReaderHandle = &Source;
    // The reader runs from a page of permanent memory on the board, so that
    // its copy loop does not execute from flash. Here it is an ordinary
    // function; the page is still taken, and a failure to get it fails the
    // load like any other allocation.
    if (Private->InMemoryReader == nullptr) {
      EFI_PHYSICAL_ADDRESS Page = 0;
      Status = PeiAllocatePages(PeiServices, EfiBootServicesData, 1, &Page);
      if (Status != EFI_SUCCESS) return Status;
      Private->InMemoryReader = (VOID *)(UINTN)Page;
    }
    Context.Reader = PeiImageRead;
    CONST PEI_IMAGE_LOADER *Loader = Private->ImageLoader;
    Status = Loader->ImageInfo(Loader, &Context);
    if (Status != EFI_SUCCESS) return Status;
    // Never fall back to the linked address: without pages there is no load.
    EFI_PHYSICAL_ADDRESS Pages = 0;
    Status = PeiAllocatePages(PeiServices, EfiBootServicesData,
                              (UINTN)((Context.Size + PEI_PAGE_SIZE - 1) / PEI_PAGE_SIZE), &Pages);
    if (Status != EFI_SUCCESS) return Status;
    Context.Address = Pages;
    Status = Loader->ImageLoad(Loader, &Context);
    if (Status == EFI_SUCCESS) Status = Loader->ImageRelocate(Loader, &Context);
    if (Status != EFI_SUCCESS) return Status;
    Address = Context.Address;
    Size = Context.Size;
    Entry = Context.Entry;
  }

  ReportImage(FileHandle, Address, Size, InPlace ? Source.Size : Size, Entry, View.IsTe ? 0 : HeaderOffset, InPlace);
  *EntryPoint = Entry;
  if (ImageAddress != nullptr) *ImageAddress = Address;
  if (ImageSize != nullptr) *ImageSize = Size;
  return EFI_SUCCESS;
}

constinit CONST EFI_PEI_LOAD_FILE_PPI kLoadFilePpi = {LoadFile};

}  // namespace

extern "C" EFI_STATUS EFIAPI PeiImageRead(VOID *ReaderHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer) {
  CONST PEI_IMAGE_SOURCE *Source = (CONST PEI_IMAGE_SOURCE *)ReaderHandle;
  UINTN Wanted = *ReadSize;
  UINTN Available = FileOffset < Source->Size ? Source->Size - FileOffset : 0;
  UINTN Count = Wanted < Available ? Wanted : Available;
  volatile CONST UINT8 *From = Source->Data + (Count != 0 ? FileOffset : 0);
  UINT8 *To = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Count; Index++) To[Index] = From[Index];
  if (Count == Wanted) return EFI_SUCCESS;
  *ReadSize = Count;
  return EFI_LOAD_ERROR;
}

constinit CONST PEI_IMAGE_LOADER gPeiImageLoader = {ImageInfo, ImageLoad, ImageRelocate, ImageUnload};

constinit CONST EFI_PEI_PPI_DESCRIPTOR gPeiLoadFileDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kLoadFilePpiGuid,
    (VOID *)&kLoadFilePpi,
};
