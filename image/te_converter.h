// PE32/PE32+ to TE: the DOS and PE headers go, a 40-byte TE header takes
// their place, the section headers and everything after them stay.
#pragma once

#include "image/bytes.h"

namespace image {

// StrippedSize is the offset of the section headers; the base relocation
// and debug directories move into the TE header. Throws ImageError for a
// malformed image or one a TE header cannot describe (more than 255
// sections, subsystem above 255, headers over 64 KiB).
Bytes convertToTe(ByteView pe);

}  // namespace image
