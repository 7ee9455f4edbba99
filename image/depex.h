// PEI dependency expressions from a readable text form and back.
//
// Text: whitespace-separated words, case-insensitive: PUSH <guid>, AND, OR,
// NOT, TRUE, FALSE, BEFORE <guid>, AFTER <guid>, SOR, END. No END is added:
// what is written is what is stored, so broken expressions can be made too.
#pragma once

#include <string>
#include <string_view>

#include "image/bytes.h"

namespace image {

// Throws ImageError naming the word and its position on bad input.
Bytes assembleDepex(std::string_view text);
// Readable form of stored byte code; undefined opcodes show as "0xNN",
// a truncated GUID as "PUSH <truncated>".
std::string disassembleDepex(ByteView expression);

}  // namespace image
