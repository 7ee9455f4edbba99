#include "image/bytes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace image {

Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("cannot open " + path + ": " + std::strerror(errno));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ImageError("cannot read " + path);
  return bytes;
}

void writeFile(const std::string &path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ImageError("cannot create " + path + ": " + std::strerror(errno));
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw ImageError("cannot write " + path);
}

}  // namespace image
