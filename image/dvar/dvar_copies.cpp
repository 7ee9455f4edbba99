/*
 * Writes copy A into the flash image, and copy B only when given.
 */
#include "image/dvar/dvar_copies.h"

namespace image {

void placeDvarCopies(FlashImage &flash, ByteView copy_a, std::optional<ByteView> copy_b) {
  flash.place(kDvarCopyAAddress, copy_a);
  if (copy_b) flash.place(kDvarCopyBAddress, *copy_b);
}

}  // namespace image
