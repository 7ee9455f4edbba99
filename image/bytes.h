// Byte buffers and the error every image writer throws on a bad request.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace image {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Writers and parsers throw this with a message meant for the user; readers
// of whole volumes report problems in their results instead.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Bytes readFile(const std::string &path);
void writeFile(const std::string &path, ByteView bytes);

}  // namespace image
