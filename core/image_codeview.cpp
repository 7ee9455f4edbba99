#include "core/image_codeview.h"

#include "core/debug_events.h"
#include "platform/base_lib.h"

// PeCopyCodeViewPath copies GUID and age as one block, which works only while they are the last
// fields of the header.
static_assert(sizeof(CODEVIEW_RSDS_HEADER) - offsetof(CODEVIEW_RSDS_HEADER, Guid) == PEI_DEBUG_IDENTITY_SIZE,
              "the identity is the RSDS record's GUID and age");

namespace {

// File offset of the debug directory, from the section whose memory holds
// it; 0 when no section does.
[[nodiscard]] EFI_STATUS FindDebugDirectory(CONST PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View,
                                            UINT64 *DirectoryOffset) {
  UINT32 DirectoryRva = View.Debug.VirtualAddress;
  return PeForEachSectionHeader(Context, View, [&](CONST EFI_IMAGE_SECTION_HEADER &Section) {
    if (DirectoryRva < Section.VirtualAddress ||
        (UINT64)DirectoryRva >= (UINT64)Section.VirtualAddress + Section.VirtualSize) {
      return FALSE;
    }
    UINT64 Offset = 0;
    if (PeFileOffset(View, Section.PointerToRawData, &Offset)) {
      *DirectoryOffset = Offset + (DirectoryRva - Section.VirtualAddress);
    }
    return TRUE;
  });
}

// The first CodeView entry of the debug directory of an image in memory.
BOOLEAN FindCodeViewEntry(CONST UINT8 *Image, UINT64 Readable, CONST PE_HEADER_VIEW &View,
                          EFI_IMAGE_DEBUG_DIRECTORY_ENTRY *Entry) {
  // The whole directory is range-checked once, so the loop can read each entry without a further
  // check. A partial entry at the end is dropped by the division.
  UINT64 Directory = 0;
  if (View.Debug.Size < PE_DEBUG_ENTRY_SIZE ||
      !PeRvaToOffset(View, View.Debug.VirtualAddress, View.Debug.Size, Readable, &Directory)) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < View.Debug.Size / PE_DEBUG_ENTRY_SIZE; Index++) {
    *Entry = ReadUnaligned<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(Image + Directory + (UINTN)Index * PE_DEBUG_ENTRY_SIZE);
    if (Entry->Type == EFI_IMAGE_DEBUG_TYPE_CODEVIEW) return TRUE;
  }
  return FALSE;
}

// Where the path starts in a CodeView record, 0 for a kind without one.
UINT32 CodeViewPathStart(UINT32 Signature) {
  if (Signature == CODEVIEW_SIGNATURE_RSDS) return sizeof(CODEVIEW_RSDS_HEADER);
  if (Signature == CODEVIEW_SIGNATURE_NB10) return sizeof(CODEVIEW_NB10_HEADER);
  return 0;
}

}  // namespace

EFI_STATUS PeFindDebugEntry(PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View) {
  if (View.Debug.VirtualAddress == 0 && View.Debug.Size == 0) return EFI_SUCCESS;
  UINT64 DirectoryOffset = 0;
  EFI_STATUS Status = FindDebugDirectory(Context, View, &DirectoryOffset);
  // A directory that no section holds is not an error: the image still loads, just without debug
  // information.
  if (Status != EFI_SUCCESS || DirectoryOffset == 0) return Status;

  UINT32 Entries = View.Debug.Size / PE_DEBUG_ENTRY_SIZE;
  for (UINT32 Index = 0; Index < Entries; Index++) {
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
    Status = PeReadImage(Context, DirectoryOffset + (UINT64)Index * PE_DEBUG_ENTRY_SIZE, sizeof(Entry), &Entry);
    if (Status != EFI_SUCCESS) return Status;
    if (Entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) continue;
    Context->DebugEntryRva = View.Debug.VirtualAddress + Index * PE_DEBUG_ENTRY_SIZE;
    // An RVA of 0 with a file offset means the record is in the file but is not mapped by a
    // section. Room for it is reserved here, before the image is placed.
    if (!View.IsTe && Entry.RVA == 0 && Entry.FileOffset != 0) Context->Size += Entry.SizeOfData;
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PePlaceCodeView(PEI_IMAGE_CONTEXT *Context, CONST PE_HEADER_VIEW &View, UINT8 *Image,
                           CONST EFI_IMAGE_SECTION_HEADER *LastSection) {
  UINT64 EntryOffset = 0;
  if (Context->DebugEntryRva == 0 ||
      !PeRvaToOffset(View, Context->DebugEntryRva, PE_DEBUG_ENTRY_SIZE, Context->Size, &EntryOffset)) {
    return EFI_SUCCESS;
  }
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry = ReadUnaligned<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(Image + EntryOffset);
  // This has to match the test in PeFindDebugEntry, apart from LastSection, since only then was
  // room added to Context->Size.
  if (!View.IsTe && Entry.RVA == 0 && Entry.FileOffset != 0 && LastSection != nullptr) {
    UINT64 RecordRva = (UINT64)LastSection->VirtualAddress + PeSectionExtent(*LastSection);
    UINT64 RecordOffset = 0;
    // The order matters: the record's full size is checked against the image before PeReadImage
    // writes there.
    if (RecordRva > 0xFFFFFFFFull || !PeRvaToOffset(View, RecordRva, Entry.SizeOfData, Context->Size, &RecordOffset) ||
        PeReadImage(Context, Entry.FileOffset, Entry.SizeOfData, Image + RecordOffset) != EFI_SUCCESS) {
      return EFI_LOAD_ERROR;
    }
    Entry.RVA = (UINT32)RecordRva;
    // The entry in the loaded image is patched as well, because PeCopyCodeViewPath later finds the
    // record by its RVA.
    WriteUnaligned(Image + EntryOffset + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), Entry.RVA);
  }
  UINT64 RecordOffset = 0;
  // Only the four signature bytes are known to be inside the image here, so a user of
  // CodeViewRecord cannot assume more.
  if (Entry.RVA != 0 && PeRvaToOffset(View, Entry.RVA, sizeof(UINT32), Context->Size, &RecordOffset)) {
    Context->CodeViewRecord = Image + RecordOffset;
  }
  return EFI_SUCCESS;
}

// Path needs room for PEI_DEBUG_MAX_PATH characters and gets no terminator; the returned length is
// its only end. Identity is written for RSDS records alone, and is filled even when the path is
// empty and 0 is returned.
UINT32 PeCopyCodeViewPath(CONST UINT8 *Image, UINT64 Readable, CONST PE_HEADER_VIEW &View, CHAR8 *Path,
                          UINT8 *Identity) {
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
  if (!FindCodeViewEntry(Image, Readable, View, &Entry)) return 0;
  UINT64 Record = 0;
  // Every record read is at least as long as the longer header.
  if (Entry.RVA == 0 || !PeRvaToOffset(View, Entry.RVA, Entry.SizeOfData, Readable, &Record) ||
      Entry.SizeOfData < sizeof(CODEVIEW_RSDS_HEADER)) {
    return 0;
  }
  UINT32 Signature = ReadUnaligned<UINT32>(Image + Record);
  if (Signature == CODEVIEW_SIGNATURE_RSDS) {
    // GUID and age, moved whole rather than byte by byte.
    struct IDENTITY {
      UINT8 Bytes[PEI_DEBUG_IDENTITY_SIZE];
    };
    WriteUnaligned(Identity, ReadUnaligned<IDENTITY>(Image + Record + offsetof(CODEVIEW_RSDS_HEADER, Guid)));
  }
  UINT32 PathStart = CodeViewPathStart(Signature);
  if (PathStart == 0) return 0;
  UINT32 Length = 0;
  // The record's end, the buffer's limit or a zero byte stops the copy, so an unterminated path
  // cannot run on. A 30-byte RSDS record with a 24-byte header and "a.pdb" plus its zero gives 5.
  while (PathStart + Length < Entry.SizeOfData && Length < PEI_DEBUG_MAX_PATH &&
         Image[Record + PathStart + Length] != 0) {
    Path[Length] = (CHAR8)Image[Record + PathStart + Length];
    Length++;
  }
  return Length;
}
