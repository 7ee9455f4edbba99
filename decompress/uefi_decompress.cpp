#include "decompress/uefi_decompress.h"

#include "platform/base_lib.h"

// The bit stream is read most significant bit first. Each block starts with
// its code count and three code-length arrays: the extra set (which codes the
// char&length lengths), the char&length set and the position set. Codes are
// canonical: shorter codes first, equal lengths in symbol order.
namespace {

constexpr UINT32 NC = 510;  // 256 literals + match lengths 3..256
constexpr UINT32 NT = 19;   // extra set: three zero-run codes + lengths 1..16
constexpr UINT32 NPT = 32;  // position sets hold at most 31 symbols
constexpr UINT32 MAXNP = 31;
constexpr UINT32 TBIT = 5;
constexpr UINT32 CBIT = 9;
constexpr UINT32 MAX_CODE_LENGTH = 16;
constexpr UINT32 MATCH_BIAS = 253;  // char code 256 is a match of 3 bytes
constexpr UINT32 C_TABLE_BITS = 12;
constexpr UINT32 PT_TABLE_BITS = 8;

// Table entries: bit 15 marks a code longer than the table; otherwise
// bits 0-8 hold the symbol and bits 9-13 its length (0 for a set whose one
// symbol takes no bits).
constexpr UINT16 LONG_CODE = 0x8000;
constexpr UINT32 LENGTH_SHIFT = 9;
constexpr UINT16 SYMBOL_MASK = 0x1FF;

struct HUFFMAN_SET {
  UINT16 Count[MAX_CODE_LENGTH + 1];  // codes of each length
};

// The bit stream as the decoder reads it. The decoding loop keeps its own
// copy in locals, which the compiler can hold in registers: a copy in the
// scratch would be reloaded after every output byte stored, as the stores
// could alias it.
struct BIT_READER {
  UINT64 Buf;       // the next stream bits, left-aligned
  UINT32 Count;     // valid bits in Buf
  UINT32 Pos;       // next byte of the stream to load (may pass End)
  UINT32 End;       // bytes of the stream
  UINT8 Exhausted;  // certainly read past the end; Pos stops moving
  CONST UINT8 *Stream;
};

// Everything the decoder keeps lives in the caller's scratch.
struct DECODER_STATE {
  BIT_READER Bits;
  UINT32 BlockLeft;  // codes left in the current block
  UINT8 PositionBits;
  HUFFMAN_SET CSet;
  HUFFMAN_SET PTSet;
  UINT16 CTable[1u << C_TABLE_BITS];
  UINT16 PTTable[1u << PT_TABLE_BITS];
  UINT16 CSorted[NC];  // symbols in canonical order, for codes longer than the table
  UINT16 PTSorted[NPT];
  UINT8 CLen[NC];
  UINT8 PTLen[NPT];
};
static_assert(sizeof(DECODER_STATE) + 7 <= UEFI_DECOMPRESS_SCRATCH_SIZE, "aligned decoder state fits the scratch");

// The last bytes of the stream, one at a time. Past the end zeros are fed;
// the caller checks the overrun.
__attribute__((noinline)) VOID RefillNearTheEnd(BIT_READER *R) {
  while (R->Count < 56) {
    if (R->Pos < R->End) {
      R->Buf |= (UINT64)R->Stream[R->Pos] << (56 - R->Count);
    } else if (R->Pos - R->End >= 8) {
      // More zeros than Buf holds: bits past the end were consumed.
      // Stop counting so the position cannot wrap on a long output.
      R->Exhausted = TRUE;
      R->Count += 8;
      continue;
    }
    R->Pos++;
    R->Count += 8;
  }
}

// Leaves at least 56 valid bits in Buf. Bits beyond Count are either zero
// or the true next stream bits, so loading a byte twice is harmless: while
// eight bytes remain, a whole word is loaded without asking whether the
// bits are needed.
inline VOID Refill(BIT_READER *R) {
  if ((UINT64)R->Pos + 8 > R->End) {
    RefillNearTheEnd(R);
    return;
  }
  R->Buf |= __builtin_bswap64(ReadUnaligned<UINT64>(R->Stream + R->Pos)) >> R->Count;
  R->Pos += (63 - R->Count) >> 3;
  R->Count |= 56;  // Count plus the whole bytes loaded: 56 to 63
}

inline UINT32 PeekBits(CONST BIT_READER *R, UINT32 Count) { return (UINT32)(R->Buf >> (64 - Count)); }

inline VOID DropBits(BIT_READER *R, UINT32 Count) {
  R->Buf <<= Count;
  R->Count -= Count;
}

// Count bits (1 to 32) of a buffer that holds them.
inline UINT32 TakeBits(BIT_READER *R, UINT32 Count) {
  UINT32 Value = PeekBits(R, Count);
  DropBits(R, Count);
  return Value;
}

// Count bits (at most 32) after a refill.
UINT32 GetBits(BIT_READER *R, UINT32 Count) {
  if (Count == 0) return 0;
  Refill(R);
  return TakeBits(R, Count);
}

// Bits of the stream consumed so far exceed the stream.
inline BOOLEAN Overrun(CONST BIT_READER *R) {
  return R->Exhausted || (UINT64)R->Pos * 8 - R->Count > (UINT64)R->End * 8;
}

// Builds the lookup table for a set of code lengths. Only complete prefix
// codes are accepted: an over- or under-subscribed set could leave table
// entries that decode to nothing.
BOOLEAN BuildTable(CONST UINT8 *Lengths, UINT32 Symbols, UINT32 TableBits, UINT16 *Table, UINT16 *Sorted,
                   HUFFMAN_SET *Set) {
  for (UINT32 Len = 0; Len <= MAX_CODE_LENGTH; Len++) Set->Count[Len] = 0;
  for (UINT32 Symbol = 0; Symbol < Symbols; Symbol++) {
    if (Lengths[Symbol] > MAX_CODE_LENGTH) return FALSE;
    Set->Count[Lengths[Symbol]]++;
  }
  INT32 Left = 1;
  for (UINT32 Len = 1; Len <= MAX_CODE_LENGTH; Len++) {
    Left = (Left << 1) - Set->Count[Len];
    if (Left < 0) return FALSE;
  }
  if (Left != 0) return FALSE;

  UINT16 Offset[MAX_CODE_LENGTH + 2];
  Offset[1] = 0;
  for (UINT32 Len = 1; Len <= MAX_CODE_LENGTH; Len++) Offset[Len + 1] = Offset[Len] + Set->Count[Len];
  for (UINT32 Symbol = 0; Symbol < Symbols; Symbol++) {
    if (Lengths[Symbol] != 0) Sorted[Offset[Lengths[Symbol]]++] = (UINT16)Symbol;
  }

  UINT32 TableSize = 1u << TableBits;
  UINT32 Code = 0;  // the next code, left-aligned to TableBits
  UINT32 Index = 0;
  for (UINT32 Len = 1; Len <= TableBits; Len++) {
    UINT32 Span = 1u << (TableBits - Len);
    for (UINT32 N = 0; N < Set->Count[Len]; N++, Index++) {
      UINT16 Entry = (UINT16)((Len << LENGTH_SHIFT) | Sorted[Index]);
      for (UINT32 Fill = 0; Fill < Span; Fill++) Table[Code + Fill] = Entry;
      Code += Span;
    }
  }
  // What remains are prefixes of longer codes.
  for (; Code < TableSize; Code++) Table[Code] = LONG_CODE;
  return TRUE;
}

// A set with a single symbol is sent as its value alone; its code takes no bits.
BOOLEAN SetSingleSymbol(UINT32 Symbol, UINT32 Symbols, UINT8 *Lengths, UINT32 TableBits, UINT16 *Table) {
  if (Symbol >= Symbols) return FALSE;
  for (UINT32 Index = 0; Index < Symbols; Index++) Lengths[Index] = 0;
  for (UINT32 Index = 0; Index < (1u << TableBits); Index++) Table[Index] = (UINT16)Symbol;
  return TRUE;
}

// Decodes one symbol of a set; BitBuf holds at least 16 valid bits.
inline UINT32 DecodeSymbol(BIT_READER *R, CONST UINT16 *Table, UINT32 TableBits, CONST UINT16 *Sorted,
                           CONST HUFFMAN_SET *Set) {
  UINT16 Entry = Table[PeekBits(R, TableBits)];
  if ((Entry & LONG_CODE) == 0) {
    DropBits(R, Entry >> LENGTH_SHIFT);
    return Entry & SYMBOL_MASK;
  }
  // Canonical walk, one bit at a time; the code is complete, so it ends by 16 bits.
  UINT32 Bits = PeekBits(R, MAX_CODE_LENGTH);
  UINT32 First = 0;
  UINT32 Index = 0;
  for (UINT32 Len = 1; Len <= MAX_CODE_LENGTH; Len++) {
    UINT32 Code = Bits >> (MAX_CODE_LENGTH - Len);
    UINT32 Count = Set->Count[Len];
    if (Code - First < Count) {
      DropBits(R, Len);
      return Sorted[Index + Code - First];
    }
    Index += Count;
    First = (First + Count) << 1;
  }
  return 0;  // not reached for a complete code
}

// Reads the extra set (Special = 3) or a position set (Special = none):
// 3-bit lengths, 7 extended by a run of 1 bits; in the extra set a 2-bit
// count of zero lengths follows the third length.
BOOLEAN ReadPTLen(DECODER_STATE *S, UINT32 Symbols, UINT32 CountBits, UINT32 Special) {
  BIT_READER *R = &S->Bits;
  UINT32 Number = GetBits(R, CountBits);
  if (Number == 0) {
    return SetSingleSymbol(GetBits(R, CountBits), Symbols, S->PTLen, PT_TABLE_BITS, S->PTTable);
  }
  if (Number > Symbols) return FALSE;
  UINT32 Index = 0;
  while (Index < Number) {
    Refill(R);
    UINT32 Len = PeekBits(R, 3);
    if (Len == 7) {
      UINT64 Mask = 1ull << 60;
      while ((R->Buf & Mask) != 0) {
        Len++;
        if (Len > MAX_CODE_LENGTH) return FALSE;
        Mask >>= 1;
      }
      DropBits(R, Len - 3);
    } else {
      DropBits(R, 3);
    }
    S->PTLen[Index++] = (UINT8)Len;
    if (Index == Special) {
      UINT32 Zeros = GetBits(R, 2);
      if (Index + Zeros > Symbols) return FALSE;
      while (Zeros-- > 0) S->PTLen[Index++] = 0;
    }
  }
  while (Index < Symbols) S->PTLen[Index++] = 0;
  return BuildTable(S->PTLen, Symbols, PT_TABLE_BITS, S->PTTable, S->PTSorted, &S->PTSet);
}

// Reads the char&length lengths, coded with the extra set: 0 is one zero,
// 1 is 3..18 zeros, 2 is 20..531 zeros, and C >= 3 the length C - 2.
BOOLEAN ReadCLen(DECODER_STATE *S) {
  BIT_READER *R = &S->Bits;
  UINT32 Number = GetBits(R, CBIT);
  if (Number == 0) return SetSingleSymbol(GetBits(R, CBIT), NC, S->CLen, C_TABLE_BITS, S->CTable);
  if (Number > NC) return FALSE;
  UINT32 Index = 0;
  while (Index < Number) {
    Refill(R);
    UINT32 Code = DecodeSymbol(R, S->PTTable, PT_TABLE_BITS, S->PTSorted, &S->PTSet);
    if (Code > 2) {
      S->CLen[Index++] = (UINT8)(Code - 2);
      continue;
    }
    UINT32 Zeros = Code == 0 ? 1 : Code == 1 ? GetBits(R, 4) + 3 : GetBits(R, CBIT) + 20;
    if (Index + Zeros > NC) return FALSE;
    while (Zeros-- > 0) S->CLen[Index++] = 0;
  }
  while (Index < NC) S->CLen[Index++] = 0;
  return BuildTable(S->CLen, NC, C_TABLE_BITS, S->CTable, S->CSorted, &S->CSet);
}

BOOLEAN ReadBlockHeader(DECODER_STATE *S) {
  // A block always holds a code: an empty one would let a damaged stream
  // spin on headers without producing output.
  S->BlockLeft = GetBits(&S->Bits, 16);
  if (S->BlockLeft == 0) return FALSE;
  if (!ReadPTLen(S, NT, TBIT, 3)) return FALSE;
  if (!ReadCLen(S)) return FALSE;
  if (!ReadPTLen(S, MAXNP, S->PositionBits, NPT)) return FALSE;
  return !Overrun(&S->Bits);
}

// For a distance below a word, the smallest multiple of it that fills one.
constexpr UINT8 WORD_PERIOD[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Copies a match of Length bytes from Distance back; the ranges may overlap.
// Room is the output left from Out on (at least Length). With a word of
// room to spare the copy goes in whole words and may run up to 7 bytes past
// the match, into output not yet decoded: those bytes are written again.
inline VOID CopyMatch(UINT8 *Out, UINT32 Distance, UINT32 Length, UINT32 Room) {
  CONST UINT8 *From = Out - Distance;
  if (Room - Length < 8) {
    for (UINT32 Done = 0; Done < Length; Done++) Out[Done] = From[Done];
    return;
  }
  UINT32 Done = 0;
  if (Distance < 8) {
    // The match repeats its first Distance bytes: once a whole period of
    // a word or more is out, each word equals the one that period back.
    Distance = WORD_PERIOD[Distance];
    for (; Done < Distance && Done < Length; Done++) Out[Done] = From[Done];
    From = Out - Distance;
  }
  for (; Done < Length; Done += 8) WriteUnaligned(Out + Done, ReadUnaligned<UINT64>(From + Done));
}

}  // namespace

BOOLEAN UefiDecode(CONST UINT8 *Source, UINT8 *Destination, VOID *Scratch, UINT8 PositionBits) {
  // The state needs 8-byte alignment; the scratch has room to spare for it.
  DECODER_STATE *S = (DECODER_STATE *)(((UINTN)Scratch + 7) & ~(UINTN)7);
  S->PositionBits = PositionBits;
  BIT_READER In = {};
  In.Stream = Source + UEFI_DECOMPRESS_HEADER_SIZE;
  In.End = READ_UNALIGNED_FIELD(UEFI_COMPRESSED_HEADER, CompressedSize, Source);
  CONST UINT32 OrigSize = READ_UNALIGNED_FIELD(UEFI_COMPRESSED_HEADER, OriginalSize, Source);
  UINT32 OutPos = 0;
  UINT32 BlockLeft = 0;

  while (OutPos < OrigSize) {
    if (BlockLeft == 0) {
      S->Bits = In;
      if (!ReadBlockHeader(S)) return FALSE;
      In = S->Bits;
      BlockLeft = S->BlockLeft;
    }
    BlockLeft--;
    // A refill loads at least 56 bits, enough for three codes of 16: on
    // literal-heavy data it runs once every few symbols, not for each.
    if (In.Count < MAX_CODE_LENGTH) Refill(&In);
    UINT32 Char = DecodeSymbol(&In, S->CTable, C_TABLE_BITS, S->CSorted, &S->CSet);
    if (Char < 256) {
      Destination[OutPos++] = (UINT8)Char;
      continue;
    }
    UINT32 Length = Char - MATCH_BIAS;
    if (In.Count < MAX_CODE_LENGTH) Refill(&In);
    UINT32 Position = DecodeSymbol(&In, S->PTTable, PT_TABLE_BITS, S->PTSorted, &S->PTSet);
    if (Position > 1) {
      // Up to 29 extra bits.
      if (In.Count < Position - 1) Refill(&In);
      Position = (1u << (Position - 1)) + TakeBits(&In, Position - 1);
    }
    // A match may not reach before the start of the output.
    if (Position >= OutPos) return FALSE;
    UINT32 Room = OrigSize - OutPos;
    if (Length > Room) Length = Room;
    CopyMatch(Destination + OutPos, Position + 1, Length, Room);
    OutPos += Length;
  }
  return !Overrun(&In);
}
extern "C" EFI_STATUS EFIAPI UefiDecompressGetInfo(CONST VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                                                   UINT32 *ScratchSize) {
  *ScratchSize = UEFI_DECOMPRESS_SCRATCH_SIZE;
  if (SourceSize < UEFI_DECOMPRESS_HEADER_SIZE) return EFI_INVALID_PARAMETER;
  *DestinationSize = READ_UNALIGNED_FIELD(UEFI_COMPRESSED_HEADER, OriginalSize, Source);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI UefiDecompress(CONST VOID *Source, UINT32 SourceSize, VOID *Destination,
                                            UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize) {
  if (ScratchSize < UEFI_DECOMPRESS_SCRATCH_SIZE || SourceSize < UEFI_DECOMPRESS_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *)Source;
  UINT32 CompSize = READ_UNALIGNED_FIELD(UEFI_COMPRESSED_HEADER, CompressedSize, Bytes);
  UINT32 OrigSize = READ_UNALIGNED_FIELD(UEFI_COMPRESSED_HEADER, OriginalSize, Bytes);
  if (OrigSize == 0) return EFI_SUCCESS;
  if ((UINT64)SourceSize < (UINT64)CompSize + UEFI_DECOMPRESS_HEADER_SIZE || DestinationSize != OrigSize) {
    return EFI_INVALID_PARAMETER;
  }
  // Tiano data is the common kind, so its width goes first.
  SetMem(Scratch, UEFI_DECOMPRESS_SCRATCH_SIZE, 0);
  if (UefiDecode(Bytes, (UINT8 *)Destination, Scratch, 5)) return EFI_SUCCESS;
  SetMem(Scratch, UEFI_DECOMPRESS_SCRATCH_SIZE, 0);
  if (UefiDecode(Bytes, (UINT8 *)Destination, Scratch, 4)) return EFI_SUCCESS;
  return EFI_INVALID_PARAMETER;
}
