#include "core/image_header.h"

#include "core/memory_services.h"
#include "platform/base_lib.h"

namespace {

constexpr UINT32 kFileHeaderOffset = offsetof(EFI_IMAGE_NT_HEADERS64, FileHeader);          // after the PE signature
constexpr UINT32 kOptionalHeaderOffset = offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader);  // 24
static_assert(kOptionalHeaderOffset == offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader));

// The optional-header fields both layouts share; returns NumberOfRvaAndSizes.
// Read field by field: a copy of the whole header (up to 240 bytes) would
// sit on the deepest stack of a boot, the switch loading the core's copy.
template <typename OPTIONAL_HEADER>
UINT32 ReadOptionalHeader(CONST UINT8 *Optional, PE_HEADER_VIEW *View) {
  View->AddressOfEntryPoint = READ_UNALIGNED_FIELD(OPTIONAL_HEADER, AddressOfEntryPoint, Optional);
  View->BaseOfCode = READ_UNALIGNED_FIELD(OPTIONAL_HEADER, BaseOfCode, Optional);
  View->Subsystem = READ_UNALIGNED_FIELD(OPTIONAL_HEADER, Subsystem, Optional);
  View->ImageBase = READ_UNALIGNED_FIELD(OPTIONAL_HEADER, ImageBase, Optional);
  View->ImageBaseOffset = kOptionalHeaderOffset + offsetof(OPTIONAL_HEADER, ImageBase);
  View->SectionAlignment = READ_UNALIGNED_FIELD(OPTIONAL_HEADER, SectionAlignment, Optional);
  View->SizeOfImage = READ_UNALIGNED_FIELD(OPTIONAL_HEADER, SizeOfImage, Optional);
  View->SizeOfHeaders = READ_UNALIGNED_FIELD(OPTIONAL_HEADER, SizeOfHeaders, Optional);
  return READ_UNALIGNED_FIELD(OPTIONAL_HEADER, NumberOfRvaAndSizes, Optional);
}

VOID ParseTeHeader(CONST UINT8 *Header, PE_HEADER_VIEW *View) {
  EFI_TE_IMAGE_HEADER Te = ReadUnaligned<EFI_TE_IMAGE_HEADER>(Header);
  View->AddressOfEntryPoint = Te.AddressOfEntryPoint;
  View->BaseOfCode = Te.BaseOfCode;
  View->Subsystem = Te.Subsystem;
  View->ImageBase = Te.ImageBase;
  View->ImageBaseOffset = offsetof(EFI_TE_IMAGE_HEADER, ImageBase);
  View->IsTe = TRUE;
  View->Machine = Te.Machine;
  View->NumberOfSections = Te.NumberOfSections;
  View->StrippedSize = Te.StrippedSize;
  View->SectionAlignment = PEI_PAGE_SIZE;
  View->SectionTable = PE_TE_HEADER_SIZE;
  View->Relocations = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  View->Debug = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
}

VOID ParsePeHeader(CONST UINT8 *Header, UINT32 HeaderOffset, PE_HEADER_VIEW *View) {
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
    View->Relocations = ReadUnaligned<EFI_IMAGE_DATA_DIRECTORY>(
        DataDirectory + sizeof(EFI_IMAGE_DATA_DIRECTORY) * EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  }
  if (Directories > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
    View->Debug = ReadUnaligned<EFI_IMAGE_DATA_DIRECTORY>(DataDirectory + sizeof(EFI_IMAGE_DATA_DIRECTORY) *
                                                                              EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  }
  View->SectionTable = HeaderOffset + kOptionalHeaderOffset + File.SizeOfOptionalHeader;
}

// TE offsets count from the TE header, which stands where the stripped
// headers were: an offset moves by the TE header's size less theirs.
BOOLEAN ShiftForTe(CONST PE_HEADER_VIEW &View, UINT64 PeOffset, UINT64 *Offset) {
  UINT64 Shift = View.IsTe ? View.StrippedSize : 0;
  UINT64 Add = View.IsTe ? PE_TE_HEADER_SIZE : 0;
  if (PeOffset + Add < Shift) return FALSE;
  *Offset = PeOffset + Add - Shift;
  return TRUE;
}

// A header cut short by the end of the readable bytes, decoded from a
// zero-padded copy. Apart, so that the copy's bytes are on the stack only
// for such headers.
__attribute__((noinline)) BOOLEAN ParseShortHeader(CONST UINT8 *Image, UINT32 HeaderOffset, UINT64 Readable,
                                                   PE_HEADER_VIEW *View) {
  UINT8 Header[PE_HEADER_READ_SIZE];
  UINT64 Available = HeaderOffset < Readable ? Readable - HeaderOffset : 0;
  CopyMem(Header, Image + (Available != 0 ? HeaderOffset : 0), (UINTN)Available);
  SetMem(Header + Available, (UINTN)(PE_HEADER_READ_SIZE - Available), 0);
  return PeParseHeader(Header, HeaderOffset, View);
}

}  // namespace

BOOLEAN PeAcceptedMachine(UINT16 Machine) {
  return Machine == IMAGE_FILE_MACHINE_I386 || Machine == IMAGE_FILE_MACHINE_X64 || Machine == IMAGE_FILE_MACHINE_EBC;
}

BOOLEAN PeAcceptedSubsystem(UINT16 Subsystem) {
  return Subsystem >= EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION && Subsystem <= EFI_IMAGE_SUBSYSTEM_SAL_RUNTIME_DRIVER;
}

BOOLEAN PeParseHeader(CONST UINT8 *Header, UINT32 HeaderOffset, PE_HEADER_VIEW *View) {
  *View = PE_HEADER_VIEW{};
  if (ReadUnaligned<UINT16>(Header) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    ParseTeHeader(Header, View);
    return TRUE;
  }
  if (ReadUnaligned<UINT32>(Header) != EFI_IMAGE_NT_SIGNATURE) return FALSE;
  ParsePeHeader(Header, HeaderOffset, View);
  return TRUE;
}

BOOLEAN PeParseHeaderAt(CONST UINT8 *Image, UINT32 HeaderOffset, UINT64 Readable, PE_HEADER_VIEW *View) {
  if (HeaderOffset < Readable && Readable - HeaderOffset >= PE_HEADER_READ_SIZE) {
    return PeParseHeader(Image + HeaderOffset, HeaderOffset, View);
  }
  return ParseShortHeader(Image, HeaderOffset, Readable, View);
}

BOOLEAN PeRvaToOffset(CONST PE_HEADER_VIEW &View, UINT64 Rva, UINT64 Length, UINT64 Limit, UINT64 *Offset) {
  UINT64 Result = 0;
  if (!ShiftForTe(View, Rva, &Result)) return FALSE;
  if (Result > Limit || Length > Limit - Result) return FALSE;
  *Offset = Result;
  return TRUE;
}

BOOLEAN PeRvaInCode(CONST UINT8 *Image, UINT64 Readable, CONST PE_HEADER_VIEW &View, UINT64 Rva) {
  for (UINT32 Index = 0; Index < View.NumberOfSections; Index++) {
    UINT64 At = (UINT64)View.SectionTable + (UINT64)Index * PE_SECTION_HEADER_SIZE;
    if (At + PE_SECTION_HEADER_SIZE > Readable) return FALSE;
    CONST UINT8 *Section = Image + At;
    UINT32 Characteristics = READ_UNALIGNED_FIELD(EFI_IMAGE_SECTION_HEADER, Characteristics, Section);
    if ((Characteristics & (EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE)) == 0) continue;
    UINT32 Start = READ_UNALIGNED_FIELD(EFI_IMAGE_SECTION_HEADER, VirtualAddress, Section);
    UINT32 Extent = READ_UNALIGNED_FIELD(EFI_IMAGE_SECTION_HEADER, VirtualSize, Section);
    if (Extent == 0) Extent = READ_UNALIGNED_FIELD(EFI_IMAGE_SECTION_HEADER, SizeOfRawData, Section);
    if (Rva >= Start && Rva < (UINT64)Start + Extent) return TRUE;
  }
  return FALSE;
}

BOOLEAN PeFileOffset(CONST PE_HEADER_VIEW &View, UINT32 PeOffset, UINT64 *Offset) {
  return ShiftForTe(View, PeOffset, Offset);
}

EFI_STATUS PeReadHeader(PEI_IMAGE_CONTEXT *Context, PE_HEADER_VIEW *View) {
  EFI_IMAGE_DOS_HEADER Dos;
  EFI_STATUS Status = PeReadImage(Context, 0, sizeof(Dos), &Dos);
  if (Status != EFI_SUCCESS) return Status;
  Context->HeaderOffset = Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE ? Dos.e_lfanew : 0;

  UINT8 Header[PE_HEADER_READ_SIZE];
  UINTN Count = sizeof(Header);
  Status = Context->Reader(Context->ReaderHandle, Context->HeaderOffset, &Count, Header);
  // Only what the reader did not fill is cleared.
  if (Count < sizeof(Header)) SetMem(Header + Count, sizeof(Header) - Count, 0);
  // A small TE image may end within the 264 bytes; its header is 40.
  BOOLEAN ShortTe = Count >= PE_TE_HEADER_SIZE && ReadUnaligned<UINT16>(Header) == EFI_TE_IMAGE_HEADER_SIGNATURE;
  if (Status != EFI_SUCCESS && !ShortTe) return Status;
  if (!PeParseHeader(Header, Context->HeaderOffset, View)) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}
