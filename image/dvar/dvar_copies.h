// Where the board's flash keeps the two DVAR copies.
#pragma once

#include <cstdint>
#include <optional>

#include "dvar_store.h"
#include "image/bytes.h"
#include "image/flash.h"

namespace image {

inline constexpr uint64_t kDvarCopyAAddress = DVAR_COPY_A_BASE;
inline constexpr uint64_t kDvarCopyBAddress = DVAR_COPY_B_BASE;

// Places copy A at 0xFFA40000 and copy B, when given, at 0xFFA48000.
void placeDvarCopies(FlashImage &flash, ByteView copy_a, std::optional<ByteView> copy_b = std::nullopt);

}  // namespace image
