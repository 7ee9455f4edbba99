// Examining and loading an image through its reader: the ImageInfo,
// ImageLoad and ImageUnload operations.
#include "core/image_operations.h"

#include "core/image_codeview.h"
#include "platform/base_lib.h"

namespace {

// A TE image keeps no SizeOfImage: it ends with its relocation or debug
// directory, and the section ends are taken too, so that an image laid out
// otherwise still fits.
[[nodiscard]] EFI_STATUS TeImageInfo(PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View) {
  // Headers that end before the stripped ones would is no TE header.
  if ((UINT64)View.BaseOfCode + PE_TE_HEADER_SIZE < View.StrippedSize) return EFI_UNSUPPORTED;
  Context->SizeOfHeaders = View.BaseOfCode - View.StrippedSize + PE_TE_HEADER_SIZE;
  Context->Address = View.ImageBase + View.StrippedSize - PE_TE_HEADER_SIZE;
  Context->RelocsStripped = FALSE;
  UINT64 End = (UINT64)View.Relocations.VirtualAddress + View.Relocations.Size;
  if (View.Debug.VirtualAddress > View.Relocations.VirtualAddress) {
    End = (UINT64)View.Debug.VirtualAddress + View.Debug.Size;
  }
  EFI_STATUS Status = PeForEachSectionHeader(Context, View, [&](CONST EFI_IMAGE_SECTION_HEADER &Section) {
    UINT64 SectionEnd = (UINT64)Section.VirtualAddress + PeSectionExtent(Section);
    if (SectionEnd > End) End = SectionEnd;
    return FALSE;
  });
  if (Status != EFI_SUCCESS) return Status;
  // With fewer stripped bytes than the TE header, RVAs lie further in.
  if (View.StrippedSize < PE_TE_HEADER_SIZE) End += PE_TE_HEADER_SIZE - View.StrippedSize;
  Context->Size = End;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS PeImageInfo(PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View) {
  if (View.Machine != IMAGE_FILE_MACHINE_I386 && View.Machine != IMAGE_FILE_MACHINE_X64 &&
      View.Magic != EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC && View.Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return EFI_UNSUPPORTED;
  }
  Context->SizeOfHeaders = View.SizeOfHeaders;
  Context->Size = View.SizeOfImage;
  Context->Address = View.ImageBase;
  Context->RelocsStripped = (View.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
  return EFI_SUCCESS;
}

// Whether the image described by Info may be loaded at the caller's
// Context->Address with its Context->Size bytes.
[[nodiscard]] EFI_STATUS CheckLoadTarget(CONST PEI_IMAGE_CONTEXT *Context, CONST PEI_IMAGE_CONTEXT &Info) {
  if (Context->Size < Info.Size) return EFI_BUFFER_TOO_SMALL;
  if (Context->Address == 0) return EFI_INVALID_PARAMETER;
  if (Info.RelocsStripped) {
    if (Info.Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) return EFI_LOAD_ERROR;
    if (Context->Address != Info.Address) return EFI_INVALID_PARAMETER;
  }
  if (!Info.IsTe && Context->Address % Info.SectionAlignment != 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Copies one section's raw data to its place in the image and zeroes the
// rest of its virtual size. The first HeadersEnd bytes hold the headers
// copied before: a section may not start among them. Relocation and the
// entry point are read from that copy afterwards, so a section written over
// it would let the image's contents, not its headers, decide them.
[[nodiscard]] EFI_STATUS LoadSection(CONST PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View, UINT8 *Image,
                                     UINT64 HeadersEnd, CONST EFI_IMAGE_SECTION_HEADER &Section) {
  UINT32 Count = Section.VirtualSize;
  if (Count == 0 || Count > Section.SizeOfRawData) Count = Section.SizeOfRawData;
  UINT32 Extent = Section.VirtualSize > Count ? Section.VirtualSize : Count;
  // Every byte the section will occupy must lie inside the image.
  UINT64 Base = 0;
  if (!PeRvaToOffset(View, Section.VirtualAddress, Extent, Context->Size, &Base) || Base >= Context->Size ||
      Base < HeadersEnd) {
    return EFI_LOAD_ERROR;
  }
  if (Section.SizeOfRawData != 0) {
    UINT64 Source = 0;
    if (!PeFileOffset(View, Section.PointerToRawData, &Source)) return EFI_LOAD_ERROR;
    EFI_STATUS Status = PeReadImage(Context, Source, Count, Image + Base);
    if (Status != EFI_SUCCESS) return Status;
  }
  if (Section.VirtualSize > Count) SetMem(Image + Base + Count, Section.VirtualSize - Count, 0);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PeiImageInfo(CONST PEI_IMAGE_LOADER *, PEI_IMAGE_CONTEXT *Context) {
  if (Context == nullptr) return EFI_INVALID_PARAMETER;
  PE_HEADER_VIEW View;
  EFI_STATUS Status = PeReadHeader(Context, &View);
  if (Status != EFI_SUCCESS) return Status;

  Context->IsTe = View.IsTe;
  Context->Machine = View.Machine;
  Context->Subsystem = View.Subsystem;
  Context->SectionAlignment = View.SectionAlignment;
  Context->DebugEntryRva = 0;
  Context->CodeViewRecord = nullptr;
  Status = View.IsTe ? TeImageInfo(Context, View) : PeImageInfo(Context, View);
  if (Status != EFI_SUCCESS) return Status;
  if (!PeAcceptedMachine(View.Machine) || !PeAcceptedSubsystem(View.Subsystem)) return EFI_UNSUPPORTED;
  // A PE image without a section alignment cannot be placed.
  if (!View.IsTe && View.SectionAlignment == 0) return EFI_UNSUPPORTED;
  return PeFindDebugEntry(Context, View);
}

extern "C" EFI_STATUS EFIAPI PeiImageLoad(CONST PEI_IMAGE_LOADER *This, PEI_IMAGE_CONTEXT *Context) {
  if (Context == nullptr) return EFI_INVALID_PARAMETER;
  PEI_IMAGE_CONTEXT Own = *Context;
  EFI_STATUS Status = PeiImageInfo(This, &Own);
  if (Status != EFI_SUCCESS) return Status;
  Status = CheckLoadTarget(Context, Own);
  if (Status != EFI_SUCCESS) return Status;
  Context->IsTe = Own.IsTe;
  Context->HeaderOffset = Own.HeaderOffset;
  Context->DebugEntryRva = Own.DebugEntryRva;
  Context->RelocsStripped = Own.RelocsStripped;
  Context->CodeViewRecord = nullptr;

  UINT8 *Image = (UINT8 *)(UINTN)Context->Address;
  if (Own.SizeOfHeaders > Context->Size || PeReadImage(Context, 0, Own.SizeOfHeaders, Image) != EFI_SUCCESS) {
    return EFI_LOAD_ERROR;
  }
  // From here on the headers are taken from the copy.
  PE_HEADER_VIEW View;
  if (!PeParseHeaderAt(Image, Own.HeaderOffset, Own.SizeOfHeaders, &View) ||
      (UINT64)View.SectionTable + (UINT64)View.NumberOfSections * PE_SECTION_HEADER_SIZE > Own.SizeOfHeaders) {
    return EFI_LOAD_ERROR;
  }

  CONST UINT8 *LastSection = nullptr;
  for (UINT32 Index = 0; Index < View.NumberOfSections; Index++) {
    CONST UINT8 *Section = Image + View.SectionTable + (UINTN)Index * PE_SECTION_HEADER_SIZE;
    Status = LoadSection(Context, View, Image, Own.SizeOfHeaders, ReadUnaligned<EFI_IMAGE_SECTION_HEADER>(Section));
    if (Status != EFI_SUCCESS) return Status;
    LastSection = Section;
  }

  UINT64 EntryOffset = 0;
  if (!PeRvaToOffset(View, View.AddressOfEntryPoint, 1, Context->Size, &EntryOffset)) return EFI_LOAD_ERROR;
  Context->Entry = Context->Address + EntryOffset;
  // The last header as it reads once every section is in place.
  EFI_IMAGE_SECTION_HEADER Last;
  if (LastSection != nullptr) Last = ReadUnaligned<EFI_IMAGE_SECTION_HEADER>(LastSection);
  return PePlaceCodeView(Context, View, Image, LastSection != nullptr ? &Last : nullptr);
}

extern "C" EFI_STATUS EFIAPI PeiImageUnload(CONST PEI_IMAGE_LOADER *, PEI_IMAGE_CONTEXT *) { return EFI_SUCCESS; }
