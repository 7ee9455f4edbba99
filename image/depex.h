// PEI dependency expressions from a readable text form and back.
//
// Text: whitespace-separated words, case-insensitive: PUSH <guid>, AND, OR,
// NOT, TRUE, FALSE, BEFORE <guid>, AFTER <guid>, SOR, END. No END is added:
// what is written is what is stored, so broken expressions can be made too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "efi_types.h"
#include "image/bytes.h"

namespace image {

// Throws ImageError naming the word and its position on bad input.
Bytes assembleDepex(std::string_view text);

// Why stored byte code is no expression a PEI core can evaluate, or empty
// when it is one: BEFORE, AFTER, SOR or an undefined opcode (a PEI depex has
// only PUSH, AND, OR, NOT, TRUE, FALSE and END), an operator short of
// operands, more than 256 operands, other than one operand left at END, no
// END, or bytes after it that nothing reads. Names the word by its position
// as assembleDepex counts words.
std::string peiDepexFault(ByteView expression);
// Readable form of stored byte code; undefined opcodes show as "0xNN",
// a truncated GUID as "PUSH <truncated>".
std::string disassembleDepex(ByteView expression);

// The value the firmware gives stored byte code: opcodes up to END, a PUSH
// true when `installed` says its PPI is there. Anything malformed is FALSE:
// BEFORE, AFTER, SOR and undefined opcodes, more than 256 operands, too few
// for an operator, other than one left at END, no END before the bytes end.
bool evaluateDepex(ByteView expression, const std::function<bool(const EFI_GUID &)> &installed);

}  // namespace image
