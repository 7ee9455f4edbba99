// The core's LoadFile PPI: finds a file's image, runs it in place before
// memory or loads and relocates a copy in memory, and reports it to a debug
// agent. The loader operations it uses sit behind gPeiImageLoader.
#include "ppi/load_file.h"

#include "core/debug_events.h"
#include "core/image_debug_report.h"
#include "core/image_header.h"
#include "core/image_loader.h"
#include "core/image_operations.h"
#include "core/memory_services.h"
#include "core/section.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/services_pointer.h"

namespace {

constexpr EFI_GUID kLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;

// Where an image runs, and where its headers lie there.
struct LOADED_IMAGE {
  EFI_PHYSICAL_ADDRESS Address;
  UINT64 Size;
  EFI_PHYSICAL_ADDRESS Entry;
  UINT32 HeaderOffset;
  UINT64 HeadersSize;  // bytes of headers readable at Address
};

// The image data of the file's TE section, or else of its PE32 section.
[[nodiscard]] EFI_STATUS FindImageSection(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                                          PEI_IMAGE_SOURCE *Source) {
  VOID *Data = nullptr;
  EFI_STATUS Status = PeiFindSection(PeiServices, EFI_SECTION_TE, FileHandle, &Data);
  if (Status != EFI_SUCCESS) {
    Status = PeiFindSection(PeiServices, EFI_SECTION_PE32, FileHandle, &Data);
    if (Status != EFI_SUCCESS) return Status;
  }
  Source->Data = (CONST UINT8 *)Data;
  Source->Size = PeiSectionDataSize(Data);
  return EFI_SUCCESS;
}

// The image runs where it lies in the section.
[[nodiscard]] EFI_STATUS UseInPlace(CONST PEI_IMAGE_SOURCE &Source, CONST PE_HEADER_VIEW &View, LOADED_IMAGE *Loaded) {
  Loaded->Address = (UINTN)Source.Data;
  Loaded->Size = View.IsTe ? Source.Size : View.SizeOfImage;
  Loaded->HeadersSize = Source.Size;
  // An entry point outside the section would send the dispatcher into
  // whatever follows it.
  UINT64 EntryOffset = 0;
  if (!PeRvaToOffset(View, View.AddressOfEntryPoint, 1, Source.Size, &EntryOffset)) return EFI_LOAD_ERROR;
  Loaded->Entry = Loaded->Address + EntryOffset;
  return EFI_SUCCESS;
}

// Copies the image into pages of memory and relocates it there.
[[nodiscard]] EFI_STATUS LoadIntoMemory(CONST EFI_PEI_SERVICES **PeiServices, PEI_CORE_PRIVATE *Private,
                                        PEI_IMAGE_SOURCE *Source, LOADED_IMAGE *Loaded) {
  PEI_IMAGE_CONTEXT Context;
  SetMem(&Context, sizeof(Context), 0);
  Context.ReaderHandle = Source;
  // The reader runs from a page of permanent memory on the board, so that
  // its copy loop does not execute from flash. Here it is an ordinary
  // function; the page is still taken, and a failure to get it fails the
  // load like any other allocation.
  if (Private->InMemoryReader == nullptr) {
    EFI_PHYSICAL_ADDRESS Page = 0;
    EFI_STATUS Status = PeiAllocatePages(PeiServices, EfiBootServicesData, 1, &Page);
    if (Status != EFI_SUCCESS) return Status;
    Private->InMemoryReader = (VOID *)(UINTN)Page;
  }
  Context.Reader = PeiImageRead;
  CONST PEI_IMAGE_LOADER *Loader = Private->ImageLoader;
  EFI_STATUS Status = Loader->ImageInfo(Loader, &Context);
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
  Loaded->Address = Context.Address;
  Loaded->Size = Context.Size;
  Loaded->Entry = Context.Entry;
  Loaded->HeaderOffset = Context.HeaderOffset;
  Loaded->HeadersSize = Context.SizeOfHeaders;
  return EFI_SUCCESS;
}

// Finds the file's image and decodes its header where the section holds it.
[[nodiscard]] EFI_STATUS FindImage(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                                   PEI_IMAGE_SOURCE *Source, PE_HEADER_VIEW *View, UINT32 *HeaderOffset) {
  EFI_STATUS Status = FindImageSection(PeiServices, FileHandle, Source);
  if (Status != EFI_SUCCESS) return Status;
  *HeaderOffset = 0;
  if (Source->Size >= sizeof(EFI_IMAGE_DOS_HEADER) && ReadUnaligned<UINT16>(Source->Data) == EFI_IMAGE_DOS_SIGNATURE) {
    *HeaderOffset = READ_UNALIGNED_FIELD(EFI_IMAGE_DOS_HEADER, e_lfanew, Source->Data);
  }
  if (!PeParseHeaderAt(Source->Data, *HeaderOffset, Source->Size, View)) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

// Whether the image as it lies at Loaded starts in a section that holds
// code. An entry point in data (a TE header's AddressOfEntryPoint or
// StrippedSize gone wrong, an entry at the start of .rdata) would run bytes
// no one meant as code: in flash that faults at the first write.
// InPlaceView is the header decoded where the image lies when it runs in
// place (NULL for a copy, whose header is decoded here).
BOOLEAN EntryInCode(CONST LOADED_IMAGE &Loaded, CONST PE_HEADER_VIEW *InPlaceView) {
  CONST UINT8 *Image = (CONST UINT8 *)(UINTN)Loaded.Address;
  PE_HEADER_VIEW Copied;
  CONST PE_HEADER_VIEW *View = InPlaceView;
  if (View == nullptr) {
    if (!PeParseHeaderAt(Image, Loaded.HeaderOffset, Loaded.HeadersSize, &Copied)) return FALSE;
    View = &Copied;
  }
  UINT64 EntryOffset = Loaded.Entry - Loaded.Address;
  // The offset back to an RVA: for TE the stripped headers lie before the image.
  UINT64 Rva = View->IsTe ? EntryOffset + View->StrippedSize - PE_TE_HEADER_SIZE : EntryOffset;
  return PeRvaInCode(Image, Loaded.HeadersSize, *View, Rva);
}

// An image can run where it lies only when each section's data starts in
// the file at the section's address: otherwise its code would run data. A
// section table that passes the end of the section is no such image.
BOOLEAN LaidOutAsInMemory(CONST PEI_IMAGE_SOURCE &Source, CONST PE_HEADER_VIEW &View) {
  for (UINT32 Index = 0; Index < View.NumberOfSections; Index++) {
    UINT64 At = (UINT64)View.SectionTable + (UINT64)Index * PE_SECTION_HEADER_SIZE;
    if (At + PE_SECTION_HEADER_SIZE > Source.Size) return FALSE;
    CONST UINT8 *Section = Source.Data + At;
    if (READ_UNALIGNED_FIELD(EFI_IMAGE_SECTION_HEADER, SizeOfRawData, Section) != 0 &&
        READ_UNALIGNED_FIELD(EFI_IMAGE_SECTION_HEADER, PointerToRawData, Section) !=
            READ_UNALIGNED_FIELD(EFI_IMAGE_SECTION_HEADER, VirtualAddress, Section)) {
      return FALSE;
    }
  }
  return TRUE;
}

[[nodiscard]] EFI_STATUS EFIAPI LoadFile(CONST EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE FileHandle,
                                         EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                         EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  *EntryPoint = 0;
  *AuthenticationState = 0;
  CONST EFI_PEI_SERVICES **PeiServices = ReadServicesPointer();
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  PEI_IMAGE_SOURCE Source;
  PE_HEADER_VIEW View;
  UINT32 HeaderOffset = 0;
  EFI_STATUS Status = FindImage(PeiServices, FileHandle, &Source, &View, &HeaderOffset);
  if (Status != EFI_SUCCESS) return Status;
  if (!PeAcceptedMachine(View.Machine)) return EFI_UNSUPPORTED;
  BOOLEAN NotLinkedHere = !View.IsTe && View.ImageBase != (UINTN)Source.Data;

  LOADED_IMAGE Loaded;
  BOOLEAN InPlace = !Private->MemoryInstalled || (Private->HobList->BootMode == BOOT_ON_S3_RESUME && !NotLinkedHere);
  // An image that cannot run in place waits for memory, or is copied when
  // memory is there.
  if (InPlace && !LaidOutAsInMemory(Source, View)) {
    if (!Private->MemoryInstalled) return EFI_NOT_READY;
    InPlace = FALSE;
  }
  Loaded.HeaderOffset = HeaderOffset;
  Status = InPlace ? UseInPlace(Source, View, &Loaded) : LoadIntoMemory(PeiServices, Private, &Source, &Loaded);
  if (Status != EFI_SUCCESS) return Status;
  if (!EntryInCode(Loaded, InPlace ? &View : nullptr)) {
    PeiReportRefusedImage(FileHandle, Loaded.Address, Loaded.Entry, PEI_DEBUG_REFUSED_ENTRY_NOT_IN_CODE, InPlace,
                          View.IsTe);
    return EFI_LOAD_ERROR;
  }

  // In place, the header decoded above is the one at the image's address.
  PeiReportImage(FileHandle, Loaded.Address, Loaded.Size, InPlace ? Source.Size : Loaded.Size, Loaded.Entry,
                 View.IsTe ? 0 : HeaderOffset, InPlace ? &View : nullptr, InPlace);
  *EntryPoint = Loaded.Entry;
  if (ImageAddress != nullptr) *ImageAddress = Loaded.Address;
  if (ImageSize != nullptr) *ImageSize = Loaded.Size;
  return EFI_SUCCESS;
}

constinit CONST EFI_PEI_LOAD_FILE_PPI kLoadFilePpi = {LoadFile};

}  // namespace

extern "C" EFI_STATUS EFIAPI PeiImageRead(VOID *ReaderHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer) {
  CONST PEI_IMAGE_SOURCE *Source = (CONST PEI_IMAGE_SOURCE *)ReaderHandle;
  UINTN Wanted = *ReadSize;
  UINTN Available = FileOffset < Source->Size ? Source->Size - FileOffset : 0;
  UINTN Count = Wanted < Available ? Wanted : Available;
  CopyMem(Buffer, Source->Data + (Count != 0 ? FileOffset : 0), Count);
  if (Count == Wanted) return EFI_SUCCESS;
  *ReadSize = Count;
  return EFI_LOAD_ERROR;
}

constinit CONST PEI_IMAGE_LOADER gPeiImageLoader = {PeiImageInfo, PeiImageLoad, PeiImageRelocate, PeiImageUnload};

constinit CONST EFI_PEI_PPI_DESCRIPTOR gPeiLoadFileDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kLoadFilePpiGuid,
    (VOID *)&kLoadFilePpi,
};
