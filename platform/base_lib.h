// Memory and arithmetic helpers shared by every firmware subsystem.
#pragma once

#include "efi_types.h"

extern "C" {
// Overlap-safe copy.
VOID EFIAPI CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length);
// The CopyMem service: CopyMem with the PI signature, whose Source is not const.
VOID EFIAPI PeiCopyMem(VOID *Destination, VOID *Source, UINTN Length);
// Byte fill; the routine behind the SetMem service.
VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value);

// 0 when equal, else the difference of the first differing bytes as signed 8-bit numbers.
INTN CompareMem(CONST VOID *A, CONST VOID *B, UINTN Length);
BOOLEAN CompareGuid(CONST EFI_GUID *A, CONST EFI_GUID *B);

UINT64 ShiftLeft64(UINT64 Value, UINTN Count);
UINT64 ShiftRight64(UINT64 Value, UINTN Count);
// Bitwise restoring division; never traps. A zero divisor gives an all-ones
// quotient and the low 32 bits of the dividend as remainder.
UINT64 Divide64By32(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);
}

// Loads and stores of a record that may sit at any alignment in flash, in a
// module's buffer or in a HOB. They compile to plain moves of the width.
template <typename T>
T ReadUnaligned(CONST VOID *Address) {
  T Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}

template <typename T>
VOID WriteUnaligned(VOID *Address, T Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
}

// One field of a record at any alignment, reading only that field's bytes:
// READ_UNALIGNED_FIELD(EFI_FIRMWARE_VOLUME_HEADER, FvLength, Volume).
#define READ_UNALIGNED_FIELD(Record, Field, Base) \
  ReadUnaligned<decltype(Record::Field)>((CONST UINT8 *)(Base) + offsetof(Record, Field))

// A CHAR16 string from an 8-bit literal, built at compile time. Declare one
// copy-initialised (`constexpr Ucs2Literal kName = Ucs2Literal("Name");`):
// GCC 12 puts the direct-initialised form in writable data rather than with
// the constants.
template <UINTN N>
struct Ucs2Literal {
  CHAR16 Chars[N];
  constexpr Ucs2Literal(const char (&Text)[N]) : Chars{} {
    for (UINTN Index = 0; Index < N; Index++) Chars[Index] = (CHAR16)(UINT8)Text[Index];
  }
};
