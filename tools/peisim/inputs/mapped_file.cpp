/*
 * Gives read-only access to a file's bytes, through a mapping where possible and otherwise through
 * an owned buffer; data_ and size_ describe whichever is in use.
 */
#include "tools/peisim/inputs/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peisim {

MappedFile::MappedFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw image::ImageError("cannot open " + path + ": " + std::strerror(errno));
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    void *mapping = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapping != MAP_FAILED) {
      mapping_ = mapping;
      data_ = static_cast<const uint8_t *>(mapping);
      size_ = static_cast<size_t>(status.st_size);
    }
  }
  // The mapping outlives the descriptor, so it can be closed on both paths.
  close(fd);
  if (mapping_ == nullptr) {
    read_ = image::readFile(path);
    data_ = read_.data();
    size_ = read_.size();
  }
}

MappedFile::~MappedFile() {
  // A null mapping_ means the bytes belong to read_, which frees itself.
  if (mapping_ != nullptr) munmap(mapping_, size_);
}

}  // namespace peisim
