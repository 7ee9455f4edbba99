// Byte buffers and the error every image writer throws on a bad request.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace image {

using Bytes = std::vector<uint8_t>;

// Read-only bytes: any contiguous byte range, or a braced list of bytes
// as a call argument (rawSection({1, 2, 3})). A list lives only until the
// end of the call's full expression: do not keep such a view.
class ByteView : public std::span<const uint8_t> {
 public:
  using std::span<const uint8_t>::span;
  ByteView(std::span<const uint8_t> bytes) : std::span<const uint8_t>(bytes) {}
  ByteView(std::initializer_list<uint8_t> list) : std::span<const uint8_t>(list.begin(), list.size()) {}
};

// Writers and parsers throw this with a message meant for the user; readers
// of whole volumes report problems in their results instead.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Bytes readFile(const std::string &path);
void writeFile(const std::string &path, ByteView bytes);
// Writes beside the path and renames into it, so that a failed write leaves
// no partial file under the path and an existing one as it was. Errors name
// the path, not the file beside it.
void replaceFile(const std::string &path, ByteView bytes);

}  // namespace image
