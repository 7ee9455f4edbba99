/*
 * Copies, fills and compares memory, and shifts and divides 64-bit values. A copy picks its
 * direction from how the two ranges lie, so overlapping ranges arrive intact; long runs move in
 * 32-bit units and the leftovers as bytes. GUID equality rests on the byte comparison. No routine
 * keeps state between calls.
 */
#include "platform/base_lib.h"

namespace {

// Every access is volatile so the compiler neither merges the loops into a
// library call nor changes the access widths the routines promise.
using Byte = volatile UINT8;
using Word = volatile UINT32;

VOID CopyUpwards(UINT8 *Dst, CONST UINT8 *Src, UINTN Length) {
  UINTN Distance = Dst > Src ? (UINTN)(Dst - Src) : (UINTN)(Src - Dst);
  if (Length >= 4 && Distance >= 4) {
    UINTN Misalign = (UINTN)Dst & 3;
    // Bytes first helps only when both pointers are equally misaligned. For Dst 0x1001, Src 0x2001
    // and Length 10, three bytes, one 32-bit unit and three bytes are copied.
    if (Misalign != 0 && Misalign == ((UINTN)Src & 3)) {
      while (((UINTN)Dst & 3) != 0) {
        *(Byte *)Dst++ = *(Byte *)Src++;
        Length--;
      }
    }
    while (Length >= 4) {
      UINT32 Value;
      __builtin_memcpy(&Value, (CONST VOID *)Src, 4);
      __builtin_memcpy(Dst, &Value, 4);
      Dst += 4;
      Src += 4;
      Length -= 4;
    }
  }
  while (Length-- > 0) *(Byte *)Dst++ = *(Byte *)Src++;
}

VOID CopyDownwards(UINT8 *Dst, CONST UINT8 *Src, UINTN Length) {
  UINT8 *DstEnd = Dst + Length;
  CONST UINT8 *SrcEnd = Src + Length;
  UINTN Distance = (UINTN)(Dst - Src);
  if (Length >= 4 && Distance >= 4) {
    UINTN Misalign = (UINTN)DstEnd & 3;
    if (Misalign != 0 && Misalign == ((UINTN)SrcEnd & 3)) {
      while (((UINTN)DstEnd & 3) != 0) {
        *(Byte *)--DstEnd = *(Byte *)--SrcEnd;
        Length--;
      }
    }
    while (Length >= 4) {
      DstEnd -= 4;
      SrcEnd -= 4;
      UINT32 Value;
      __builtin_memcpy(&Value, SrcEnd, 4);
      __builtin_memcpy(DstEnd, &Value, 4);
      Length -= 4;
    }
  }
  while (Length-- > 0) *(Byte *)--DstEnd = *(Byte *)--SrcEnd;
}

}  // namespace

extern "C" {

VOID EFIAPI CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *Dst = (UINT8 *)Destination;
  CONST UINT8 *Src = (CONST UINT8 *)Source;
  // When Dst starts inside the source, copying upwards would overwrite source bytes not yet read,
  // so the copy starts at the end. Ranges that merely touch also go this way.
  if (Src < Dst && Src + Length >= Dst) {
    CopyDownwards(Dst, Src, Length);
  } else {
    CopyUpwards(Dst, Src, Length);
  }
}

VOID EFIAPI PeiCopyMem(VOID *Destination, VOID *Source, UINTN Length) { CopyMem(Destination, Source, Length); }

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  UINT8 *Dst = (UINT8 *)Buffer;
  if (Size >= 4) {
    // At most three bytes go here, so the Size check above keeps the count from running below
    // zero.
    while (((UINTN)Dst & 3) != 0) {
      *(Byte *)Dst++ = Value;
      Size--;
    }
    // Repeats the byte in all four places: 0xAB becomes 0xABABABAB.
    UINT32 Pattern = 0x01010101u * Value;
    while (Size >= 4) {
      *(Word *)(VOID *)Dst = Pattern;
      Dst += 4;
      Size -= 4;
    }
  }
  while (Size-- > 0) *(Byte *)Dst++ = Value;
}

INTN CompareMem(CONST VOID *A, CONST VOID *B, UINTN Length) {
  CONST INT8 *Left = (CONST INT8 *)A;
  CONST INT8 *Right = (CONST INT8 *)B;
  for (UINTN Index = 0; Index < Length; Index++) {
    // Bytes compare as signed values, so 0x80 against 0x01 gives -129.
    if (Left[Index] != Right[Index]) return (INTN)Left[Index] - (INTN)Right[Index];
  }
  return 0;
}

BOOLEAN CompareGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0; }

// Shifting a 64-bit value by 64 or more is undefined in C++, hence the explicit 0.
UINT64 ShiftLeft64(UINT64 Value, UINTN Count) { return Count >= 64 ? 0 : Value << Count; }

UINT64 ShiftRight64(UINT64 Value, UINTN Count) { return Count >= 64 ? 0 : Value >> Count; }

// Long division in binary, one dividend bit per turn from the top. For 7 / 2 the last three bits
// leave partial values 1, 1, 1 and quotient bits 0, 1, 1: quotient 3, remainder 1.
UINT64 Divide64By32(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  UINT64 Quotient = 0;
  UINT64 Partial = 0;
  for (int Bit = 63; Bit >= 0; Bit--) {
    Partial = (Partial << 1) | ((Dividend >> Bit) & 1);
    Quotient <<= 1;
    // With a zero divisor every step succeeds: all-ones quotient, and the
    // partial value ends as the dividend itself.
    if (Partial >= Divisor) {
      Partial -= Divisor;
      Quotient |= 1;
    }
  }
  // With a nonzero divisor the remainder is below it and fits 32 bits; with zero, this keeps the
  // dividend's low half.
  if (Remainder != nullptr) *Remainder = (UINT32)Partial;
  return Quotient;
}

}  // extern "C"
