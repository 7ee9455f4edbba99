#include "statuscode/format_text.h"

#include <stdarg.h>

#include "platform/base_lib.h"

namespace {

constexpr CONST CHAR8 *kSuccessAndWarnings[] = {"EFI_SUCCESS", "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                                "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL"};
constexpr CONST CHAR8 *kInterruptWarnings[] = {"EFI_WARN_INTERRUPT_SOURCE_PENDING",
                                               "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"};
constexpr CONST CHAR8 *kErrors[] = {"EFI_LOAD_ERROR",           "EFI_INVALID_PARAMETER",  "EFI_UNSUPPORTED",
                                    "EFI_BAD_BUFFER_SIZE",      "EFI_BUFFER_TOO_SMALL",   "EFI_NOT_READY",
                                    "EFI_DEVICE_ERROR",         "EFI_WRITE_PROTECTED",    "EFI_OUT_OF_RESOURCES",
                                    "EFI_VOLUME_CORRUPTED",     "EFI_VOLUME_FULL",        "EFI_NO_MEDIA",
                                    "EFI_MEDIA_CHANGED",        "EFI_NOT_FOUND",          "EFI_ACCESS_DENIED",
                                    "EFI_NO_RESPONSE",          "EFI_NO_MAPPING",         "EFI_TIMEOUT",
                                    "EFI_NOT_STARTED",          "EFI_ALREADY_STARTED",    "EFI_ABORTED",
                                    "EFI_ICMP_ERROR",           "EFI_TFTP_ERROR",         "EFI_PROTOCOL_ERROR",
                                    "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
                                    "EFI_END_OF_MEDIA"};
constexpr CONST CHAR8 *kFileErrors[] = {"EFI_END_OF_FILE", "EFI_INVALID_LANGUAGE"};
constexpr CONST CHAR8 *kInterruptErrors[] = {"EFI_INTERRUPT_PENDING", "EFI_REQUEST_UNLOAD_IMAGE",
                                             "EFI_NOT_AVAILABLE_YET"};
constexpr CONST CHAR8 *kDatabaseErrors[] = {"EFI_DBE_EOF", "EFI_DBE_BOF"};

template <typename T, UINTN N>
constexpr UINT32 CountOf(T (&)[N]) {
  return N;
}

constexpr UINTN kScratchSize = 32;  // 20 digits of a 64-bit value, the sign and the NUL fit
constexpr UINTN kGuidTextSize = 37;

// Where formatted characters go: one byte of room is always kept for the NUL.
struct Output {
  CHAR8 *Buffer;
  UINTN Room;
  UINTN Count;

  BOOLEAN Put(CHAR8 Character) {
    if (Room <= 1) return FALSE;
    Buffer[Count++] = Character;
    Room--;
    return TRUE;
  }
  BOOLEAN PutString(CONST CHAR8 *Text) {
    for (; *Text != '\0'; Text++) {
      if (!Put(*Text)) return FALSE;
    }
    return TRUE;
  }
  BOOLEAN Full() const { return Room <= 1; }
};

// One conversion as written after its '%': the pad, the width or "*", "l"
// and the letter. "%%" gives the letter '%', which like every letter that
// names no conversion is ordinary text.
struct CONVERSION {
  CHAR8 Pad;
  BOOLEAN WidthItem;  // "*": the width is the next argument item
  UINT64 Width;
  BOOLEAN Long;
  CHAR8 Letter;  // '\0' when the format ends inside the conversion
};

// What a conversion takes from the argument items after a "*" width.
enum class ARGUMENT { None, Item, Pointer, TwoItems };

// The one parse of a conversion, shared by the formatter and by the
// gathering of variadic arguments, so both take the same items for it.
// Returns where the text goes on: after the letter, or at the format's end.
CONST CHAR8 *ParseConversion(CONST CHAR8 *Format, CONVERSION *Conversion) {
  Conversion->Pad = ' ';
  Conversion->WidthItem = FALSE;
  Conversion->Width = 0;
  Conversion->Long = FALSE;
  if (*Format == '0') {
    Conversion->Pad = '0';
    Format++;
  }
  if (*Format == '*') {
    Conversion->WidthItem = TRUE;
    Format++;
  } else {
    // Widths beyond the buffer change nothing, so the count saturates.
    for (; *Format >= '0' && *Format <= '9'; Format++) {
      if (Conversion->Width < 0x10000) Conversion->Width = Conversion->Width * 10 + (UINT64)(*Format - '0');
    }
  }
  if (*Format == 'l') {
    Conversion->Long = TRUE;
    Format++;
  }
  Conversion->Letter = *Format;
  return Conversion->Letter == '\0' ? Format : Format + 1;
}

ARGUMENT ArgumentOf(CONST CONVERSION &Conversion) {
  switch (Conversion.Letter) {
    case 's':
    case 'a':
    case 'S':
    case 'g':
    case 'G': return ARGUMENT::Pointer;
    case 'c':
    case 'r': return ARGUMENT::Item;  // one item, with or without "l"
    case 'd':
    case 'i':
    case 'x':
    case 'X': return Conversion.Long ? ARGUMENT::TwoItems : ARGUMENT::Item;
    default: return ARGUMENT::None;
  }
}

// Reads argument items in order; items past the area read as 0.
struct Items {
  CONST UINT32 *Area;
  UINTN Count;
  UINTN Next;

  UINT32 Take() { return Next < Count ? Area[Next++] : (Next++, 0u); }
  UINT64 Take(ARGUMENT Argument) {
    if (Argument == ARGUMENT::None) return 0;
    UINT64 Low = Take();
    return Argument == ARGUMENT::TwoItems ? Low | ((UINT64)Take() << 32) : Low;
  }
};

BOOLEAN PutNumber(Output &Out, UINT64 Magnitude, BOOLEAN Negative, UINT32 Base, BOOLEAN Capitals, UINT64 Width,
                  CHAR8 Pad) {
  CHAR8 Scratch[kScratchSize];
  UINTN Length = 0;
  CONST CHAR8 *Digits = Capitals ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    UINT32 Remainder = 0;
    Magnitude = Divide64By32(Magnitude, Base, &Remainder);
    Scratch[Length++] = Digits[Remainder];
  } while (Magnitude != 0);
  if (Negative) Scratch[Length++] = '-';
  // Pad characters come first, before the sign.
  for (UINT64 Filled = Length; Filled < Width; Filled++) {
    if (!Out.Put(Pad)) return FALSE;
  }
  for (UINTN Index = 0, Last = Length - 1; Index < Last - Index; Index++) {
    CHAR8 Swap = Scratch[Index];
    Scratch[Index] = Scratch[Last - Index];
    Scratch[Last - Index] = Swap;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!Out.Put(Scratch[Index])) return FALSE;
  }
  return TRUE;
}

BOOLEAN PutGuid(Output &Out, CONST EFI_GUID *Guid, BOOLEAN Capitals) {
  if (Guid == nullptr) return Out.PutString("(null)");
  CHAR8 Text[kGuidTextSize];
  UINT32 Args[11] = {Guid->Data1, Guid->Data2, Guid->Data3};
  for (UINTN Index = 0; Index < 8; Index++) Args[3 + Index] = Guid->Data4[Index];
  FormatTextItems(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Args, 11);
  for (CHAR8 *Cursor = Text; *Cursor != '\0'; Cursor++) {
    CHAR8 Character = *Cursor;
    if (Capitals && Character >= 'a' && Character <= 'f') Character = (CHAR8)(Character - 'a' + 'A');
    if (!Out.Put(Character)) return FALSE;
  }
  return TRUE;
}

// The text of one conversion whose argument (Value) and width are taken.
VOID PutConversion(Output &Out, CONST CONVERSION &Conversion, UINT64 Width, UINT64 Value) {
  switch (Conversion.Letter) {
    case 's':
    case 'a': {
      CONST CHAR8 *Text = (CONST CHAR8 *)(UINTN)Value;
      Out.PutString(Text != nullptr ? Text : "(null)");
      break;
    }
    case 'S': {
      CONST CHAR16 *Text = (CONST CHAR16 *)(UINTN)Value;
      if (Text == nullptr) {
        Out.PutString("(null)");
        break;
      }
      for (; *Text != 0 && Out.Put((CHAR8)*Text); Text++) {
      }
      break;
    }
    case 'c': Out.Put((CHAR8)(UINT8)Value); break;
    case 'g':
    case 'G': PutGuid(Out, (CONST EFI_GUID *)(UINTN)Value, Conversion.Letter == 'G'); break;
    case 'r': {
      EFI_STATUS Status = (EFI_STATUS)Value;
      CONST CHAR8 *Name = StatusName(Status);
      if (Name != nullptr) {
        Out.PutString(Name);
      } else if (Out.PutString("Status Code(")) {
        if (PutNumber(Out, Status, FALSE, 16, TRUE, 0, ' ')) Out.Put(')');
      }
      break;
    }
    case 'd':
    case 'i': {
      INT64 Signed = Conversion.Long ? (INT64)Value : (INT64)(INT32)(UINT32)Value;
      BOOLEAN Negative = Signed < 0;
      UINT64 Magnitude = Negative ? (UINT64)0 - (UINT64)Signed : (UINT64)Signed;
      PutNumber(Out, Magnitude, Negative, 10, FALSE, Width, Conversion.Pad);
      break;
    }
    case 'x':
    case 'X': PutNumber(Out, Value, FALSE, 16, Conversion.Letter == 'X', Width, Conversion.Pad); break;
    default:
      // Not a conversion: the letter is ordinary text and takes no argument.
      Out.Put(Conversion.Letter);
      break;
  }
}

}  // namespace

constinit CONST STATUS_NAME_ROW StatusNameTable[] = {
    {0x00000000, CountOf(kSuccessAndWarnings), kSuccessAndWarnings},
    {0x20000000, CountOf(kInterruptWarnings), kInterruptWarnings},
    {0x80000001, CountOf(kErrors), kErrors},
    {0x8000001F, CountOf(kFileErrors), kFileErrors},
    {0xA0000000, CountOf(kInterruptErrors), kInterruptErrors},
    {0xC0000001, CountOf(kDatabaseErrors), kDatabaseErrors},
};
constinit CONST UINTN StatusNameTableRows = sizeof(StatusNameTable) / sizeof(StatusNameTable[0]);

namespace {

constexpr UINT32 kErrorBit = 0x80000000u;
constexpr UINT32 kBit30 = 0x40000000u;
constexpr UINT32 kBit29 = 0x20000000u;
constexpr UINT32 kIndexMask = 0x1FFFFFFFu;

// The class a status belongs to, from its top three bits: warnings by bit
// 29, errors by bit 29 and then bit 30. Bits a class does not look at (bit
// 30 of a warning) do not count, so 0x40000001 is named like 0x00000001.
UINT32 StatusClass(EFI_STATUS Status) {
  if ((Status & kErrorBit) == 0) return Status & kBit29;
  if ((Status & kBit29) != 0) return kErrorBit | kBit29;
  if ((Status & kBit30) != 0) return kErrorBit | kBit30;
  return kErrorBit;
}

}  // namespace

CONST CHAR8 *StatusName(EFI_STATUS Status) {
  UINT32 Value = StatusClass(Status) | (Status & kIndexMask);
  for (UINTN Row = 0; Row < StatusNameTableRows; Row++) {
    UINT32 Index = Value - StatusNameTable[Row].First;
    if (Value >= StatusNameTable[Row].First && Index < StatusNameTable[Row].Count) {
      return StatusNameTable[Row].Names[Index];
    }
  }
  return nullptr;
}

UINTN FormatTextItems(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, CONST UINT32 *Arguments, UINTN ItemCount) {
  if (Buffer == nullptr || Format == nullptr || BufferSize == 0) return FORMAT_TEXT_FAILED;
  Output Out = {Buffer, BufferSize, 0};
  Items Args = {Arguments, Arguments == nullptr ? 0 : ItemCount, 0};
  while (*Format != '\0' && !Out.Full()) {
    CHAR8 Character = *Format++;
    if (Character != '%') {
      Out.Put(Character);
      continue;
    }
    CONVERSION Conversion;
    Format = ParseConversion(Format, &Conversion);
    if (Conversion.Letter == '\0') break;
    UINT64 Width = Conversion.WidthItem ? Args.Take() : Conversion.Width;
    PutConversion(Out, Conversion, Width, Args.Take(ArgumentOf(Conversion)));
  }
  Buffer[Out.Count] = '\0';
  return Out.Count;
}

UINTN FormatTextV(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, CONST UINT32 *Arguments) {
  return FormatTextItems(Buffer, BufferSize, Format, Arguments, ~(UINTN)0);
}

UINTN FormatText(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...) {
  // As many items as the debug record's argument area holds.
  constexpr UINTN kMaxItems = 24;
  UINT32 Area[kMaxItems];
  UINTN Count = 0;
  va_list Arguments;
  va_start(Arguments, Format);
  auto Push = [&](UINT32 Item) {
    if (Count < kMaxItems) Area[Count++] = Item;
  };
  for (CONST CHAR8 *Cursor = Format; Cursor != nullptr && *Cursor != '\0';) {
    if (*Cursor++ != '%') continue;
    CONVERSION Conversion;
    Cursor = ParseConversion(Cursor, &Conversion);
    if (Conversion.WidthItem) Push(va_arg(Arguments, UINT32));
    switch (ArgumentOf(Conversion)) {
      case ARGUMENT::Pointer: Push((UINT32)(UINTN)va_arg(Arguments, VOID *)); break;
      case ARGUMENT::Item: Push(va_arg(Arguments, UINT32)); break;
      case ARGUMENT::TwoItems: {
        UINT64 Value = va_arg(Arguments, UINT64);
        Push((UINT32)Value);
        Push((UINT32)(Value >> 32));
        break;
      }
      case ARGUMENT::None: break;
    }
  }
  va_end(Arguments);
  return FormatTextItems(Buffer, BufferSize, Format, Area, Count);
}
