#include "image/bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/decompress/sample_data.h"

namespace {

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("bytes_test." + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const char *name) const { return (folder_ / name).string(); }

 private:
  std::filesystem::path folder_;
};

// Regular files are read at their size: empty, one byte, and more than the
// pieces a stream of unknown size is read in.
TEST_F(ReadFile, RegularFilesWhole) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{200003}}) {
    SCOPED_TRACE(size);
    image::Bytes bytes = sample::randomBytes(size, static_cast<uint32_t>(size));
    image::writeFile(path("file"), bytes);
    EXPECT_EQ(image::readFile(path("file")), bytes);
  }
}

// A pipe has no size ahead: it is read until its writer closes it.
TEST_F(ReadFile, PipeUntilItsEnd) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  image::Bytes bytes = sample::randomBytes(150000, 9);
  std::thread writer([&] {
    int fd = open(path("pipe").c_str(), O_WRONLY);
    for (size_t done = 0; fd >= 0 && done < bytes.size();) {
      ssize_t wrote = write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 10000));
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    if (fd >= 0) close(fd);
  });
  image::Bytes got = image::readFile(path("pipe"));
  writer.join();
  EXPECT_EQ(got, bytes);
}

TEST_F(ReadFile, MissingFileOrFolderIsAnError) {
  EXPECT_THROW(image::readFile(path("missing")), image::ImageError);
  std::filesystem::create_directories(path("folder"));
  EXPECT_THROW(image::readFile(path("folder")), image::ImageError);
}

}  // namespace
