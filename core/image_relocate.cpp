// The ImageRelocate operation: the new ImageBase and the base relocations of
// an image loaded at Context->Address.
#include "core/image_header.h"
#include "core/image_operations.h"
#include "platform/base_lib.h"

namespace {

// Applies one block of base relocations to the image at Image.
[[nodiscard]] EFI_STATUS RelocateBlock(CONST PE_HEADER_VIEW &View, UINT8 *Image, UINT64 Size, UINT64 Block,
                                       UINT64 BlockEnd, UINT64 Adjust) {
  UINT32 PageRva = READ_UNALIGNED_FIELD(EFI_IMAGE_BASE_RELOCATION, VirtualAddress, Image + Block);
  // A block whose page lies outside the image has nowhere to apply. In a TE
  // image the page may start in the stripped headers, before the first byte
  // loaded; each target is checked on its own.
  INT64 Page = (INT64)PageRva + (View.IsTe ? (INT64)PE_TE_HEADER_SIZE - View.StrippedSize : 0);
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

// Writes the base the image now runs at into its header and returns it.
UINT64 StoreNewBase(PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View, UINT8 *ImageBaseField) {
  if (View.IsTe) {
    UINT64 NewBase = Context->Address - View.StrippedSize + PE_TE_HEADER_SIZE;
    WriteUnaligned<UINT64>(ImageBaseField, NewBase);
    return NewBase;
  }
  if (View.Pe32) {
    WriteUnaligned<UINT32>(ImageBaseField, (UINT32)Context->Address);
  } else {
    WriteUnaligned<UINT64>(ImageBaseField, Context->Address);
  }
  return Context->Address;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PeiImageRelocate(CONST PEI_IMAGE_LOADER *, PEI_IMAGE_CONTEXT *Context) {
  if (Context == nullptr) return EFI_INVALID_PARAMETER;
  if (Context->RelocsStripped) return EFI_SUCCESS;
  UINT8 *Image = (UINT8 *)(UINTN)Context->Address;
  UINT64 Size = Context->Size;
  UINT32 HeaderOffset = Context->IsTe ? 0 : Context->HeaderOffset;
  PE_HEADER_VIEW View;
  if (!PeParseHeaderAt(Image, HeaderOffset, Size, &View) || HeaderOffset + View.ImageBaseOffset + 8 > Size) {
    return EFI_LOAD_ERROR;
  }

  // An entry point outside the image would send the caller below or past it.
  UINT64 EntryOffset = 0;
  if (!PeRvaToOffset(View, View.AddressOfEntryPoint, 1, Size, &EntryOffset)) return EFI_LOAD_ERROR;
  UINT64 NewBase = StoreNewBase(Context, View, Image + HeaderOffset + View.ImageBaseOffset);
  UINT64 Adjust = NewBase - View.ImageBase;
  Context->Entry = NewBase + View.AddressOfEntryPoint;

  if (View.Relocations.Size == 0) return EFI_SUCCESS;
  UINT64 Directory = 0;
  if (!PeRvaToOffset(View, View.Relocations.VirtualAddress, View.Relocations.Size, Size, &Directory)) {
    return EFI_LOAD_ERROR;
  }
  UINT64 DirectoryEnd = Directory + View.Relocations.Size;
  for (UINT64 Block = Directory; Block < DirectoryEnd;) {
    if (Block + sizeof(EFI_IMAGE_BASE_RELOCATION) > Size) return EFI_LOAD_ERROR;
    UINT32 SizeOfBlock = READ_UNALIGNED_FIELD(EFI_IMAGE_BASE_RELOCATION, SizeOfBlock, Image + Block);
    // A block shorter than its header would never move the walk on.
    if (SizeOfBlock < sizeof(EFI_IMAGE_BASE_RELOCATION) || Block + SizeOfBlock > Size) return EFI_LOAD_ERROR;
    EFI_STATUS Status = RelocateBlock(View, Image, Size, Block, Block + SizeOfBlock, Adjust);
    if (Status != EFI_SUCCESS) return Status;
    Block += SizeOfBlock;
  }
  return EFI_SUCCESS;
}
