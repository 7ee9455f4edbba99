/*
 * Turns a status code into one line of text. The GUID in the data record picks the source: a
 * string the record points to, a debug format with its arguments, or an assertion's file, line and
 * description. If no branch takes the record, or there is none, an error code gets a generic error
 * line and other codes leave the buffer as it was, so the caller has to clear its first byte
 * beforehand.
 */
#include "statuscode/status_code_text.h"

#include "platform/base_lib.h"
#include "statuscode/format_text.h"

namespace {

constexpr EFI_GUID kStringGuid = EFI_STATUS_CODE_DATA_TYPE_STRING_GUID;
constexpr EFI_GUID kDebugGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
constexpr EFI_GUID kSpecificGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
constexpr EFI_GUID kAssertGuid = EFI_STATUS_CODE_DATA_TYPE_ASSERT_GUID;

constexpr UINTN kMaxText = STATUS_CODE_TEXT_SIZE - 1;

CONST UINT8 *At(CONST EFI_STATUS_CODE_DATA *Data, UINTN Offset) { return (CONST UINT8 *)Data + Offset; }

UINT32 Read32(CONST EFI_STATUS_CODE_DATA *Data, UINTN Offset) { return ReadUnaligned<UINT32>(At(Data, Offset)); }

VOID CopyString(CONST EFI_STATUS_CODE_DATA *Data, CHAR8 *Buffer) {
  UINT32 StringType = Read32(Data, STATUS_STRING_TYPE_OFFSET);
  // The record stores the address in 32 bits, so the string has to lie below 4 GiB.
  CONST VOID *String = (CONST VOID *)(UINTN)Read32(Data, STATUS_STRING_POINTER_OFFSET);
  UINTN Length = 0;
  if (String != nullptr && StringType == STATUS_STRING_ASCII) {
    for (CONST CHAR8 *Text = (CONST CHAR8 *)String; Length < kMaxText && Text[Length] != '\0'; Length++) {
      Buffer[Length] = Text[Length];
    }
  } else if (String != nullptr && StringType == STATUS_STRING_UNICODE) {
    for (CONST CHAR16 *Text = (CONST CHAR16 *)String; Length < kMaxText && Text[Length] != 0; Length++) {
      Buffer[Length] = (CHAR8)Text[Length];
    }
  }
  // A null pointer or an unknown string type arrives here with Length 0 and gives an empty text; a
  // long string is cut at 255 characters, which leaves room for this NUL.
  Buffer[Length] = '\0';
}

// "ASSERT: file, (line) - description"; the description follows the file
// name's NUL. A name that does not end within the text's length leaves no
// room for a description anyway, so the search stops there.
VOID AssertionText(CONST EFI_STATUS_CODE_DATA *Data, UINTN LineOffset, UINTN FileOffset, CHAR8 *Buffer) {
  CONST CHAR8 *File = (CONST CHAR8 *)At(Data, FileOffset);
  UINTN Length = 0;
  while (Length <= kMaxText && File[Length] != '\0') Length++;
  // For a file name "a.c" Length is 3 and the description starts at File + 4.
  CONST CHAR8 *Description = File[Length] == '\0' ? File + Length + 1 : "";
  FormatText(Buffer, STATUS_CODE_TEXT_SIZE, "ASSERT: %s, (%d) - %s", File, Read32(Data, LineOffset), Description);
}

}  // namespace

EFI_STATUS StatusCodeToText(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, CONST EFI_STATUS_CODE_DATA *Data,
                            CHAR8 *Buffer) {
  if (Data != nullptr) {
    if (CompareGuid(&Data->Type, &kStringGuid)) {
      CopyString(Data, Buffer);
      return EFI_SUCCESS;
    }
    if (CompareGuid(&Data->Type, &kDebugGuid)) {
      // The 24 argument items of 4 bytes fill offsets 24 to 119, right up to the format string at
      // 120.
      FormatTextItems(Buffer, STATUS_CODE_TEXT_SIZE, (CONST CHAR8 *)At(Data, STATUS_DEBUG_FORMAT_OFFSET),
                      (CONST UINT32 *)At(Data, STATUS_DEBUG_ARGUMENTS_OFFSET), STATUS_DEBUG_ARGUMENT_ITEMS);
      return EFI_SUCCESS;
    }
    if (CompareGuid(&Data->Type, &kSpecificGuid)) {
      // This GUID alone does not mark an assertion: the code must also be an unrecovered error
      // with operation 7. Other errors carrying it go on to the generic line below.
      if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_ERROR_CODE &&
          (Type & EFI_STATUS_CODE_SEVERITY_MASK) == EFI_ERROR_UNRECOVERED && (Value & 0xFFFF) == 7) {
        AssertionText(Data, STATUS_SPECIFIC_LINE_OFFSET, STATUS_SPECIFIC_FILE_OFFSET, Buffer);
        return EFI_SUCCESS;
      }
    } else if (CompareGuid(&Data->Type, &kAssertGuid)) {
      AssertionText(Data, STATUS_ASSERT_LINE_OFFSET, STATUS_ASSERT_FILE_OFFSET, Buffer);
      return EFI_SUCCESS;
    }
  }
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_ERROR_CODE) return EFI_SUCCESS;
  // Type 0x90000002 with Value 0x00051002 gives severity 90, class 0, subclass 5 and operation
  // 1002. The type is a constant 2 because only error codes get this far.
  FormatText(Buffer, STATUS_CODE_TEXT_SIZE, "ERROR: Type:%X; Severity:%X; Class:%X; Subclass:%X; Operation: %X\n", 2u,
             Type >> 24, Value >> 24, (Value >> 16) & 0xFF, Value & 0xFFFF);
  return EFI_SUCCESS;
}
