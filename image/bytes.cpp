#include "image/bytes.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace image {

namespace {

// Appends what the stream still holds, a piece at a time: for a file whose
// size is not known ahead (a pipe) or that grew while it was read.
void readRest(std::ifstream &in, Bytes &bytes) {
  char piece[64 * 1024];
  while (in.read(piece, sizeof(piece)), in.gcount() > 0) bytes.insert(bytes.end(), piece, piece + in.gcount());
}

}  // namespace

Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("cannot open " + path + ": " + std::strerror(errno));
  Bytes bytes;
  // A regular file is read in one call of its size.
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) {
    bytes.resize(std::filesystem::file_size(path, error));
    if (error) bytes.clear();
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
  }
  readRest(in, bytes);
  if (in.bad()) throw ImageError("cannot read " + path);
  return bytes;
}

void writeFile(const std::string &path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ImageError("cannot create " + path + ": " + std::strerror(errno));
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw ImageError("cannot write " + path);
}

void replaceFile(const std::string &path, ByteView bytes) {
  const std::string beside = path + ".partial";
  std::error_code error;
  {
    std::ofstream out(beside, std::ios::binary | std::ios::trunc);
    if (!out) throw ImageError("cannot write " + path + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(beside, error);
      throw ImageError("cannot write " + path);
    }
  }
  std::filesystem::rename(beside, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(beside, ignored);
    throw ImageError("cannot write " + path + ": " + error.message());
  }
}

}  // namespace image
