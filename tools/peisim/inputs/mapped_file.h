// A file read by mapping it: its bytes are the page cache's, never copied,
// and the mapping is filled in one call rather than a fault a page.
#pragma once

#include <string>

#include "image/bytes.h"

namespace peisim {

class MappedFile {
 public:
  // Throws image::ImageError when the file cannot be opened or mapped; a
  // file that cannot be mapped (a pipe) is read instead.
  explicit MappedFile(const std::string &path);
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  ~MappedFile();

  image::ByteView view() const { return {data_, size_}; }

 private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  void *mapping_ = nullptr;
  image::Bytes read_;  // the bytes of a file that is not mapped
};

}  // namespace peisim
