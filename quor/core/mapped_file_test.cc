#include "quor/core/mapped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"

namespace quor::core {
namespace {

std::string patterned(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 12));
  return data;
}

// Around the size where mapping starts, and a length that ends inside a page.
class MapOwnFileTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MapOwnFileTest, GivesTheFileAsWrittenAndKeepsItAfterTheNameIsRemoved) {
  const std::string expected = patterned(GetParam());
  TempDir dir;
  const std::string path = dir.path() + "/out.wav";
  write_file(path, Bytes(expected));
  const Bytes mapped = map_own_file(path);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(mapped.size(), expected.size());
  EXPECT_TRUE(mapped.view() == expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MapOwnFileTest,
                         ::testing::Values(std::size_t{0}, std::size_t{1000}, (std::size_t{4} << 20) - 1,
                                           std::size_t{4} << 20, (std::size_t{9} << 20) + 123));

TEST(MapOwnFileErrors, AreThoseOfReadingTheFile) {
  TempDir dir;
  EXPECT_THROW(map_own_file(dir.path() + "/missing"), FileNotFoundError);
  EXPECT_THROW(map_own_file(dir.path()), OSError);
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(map_own_file(fifo), OSError);
}

std::string read_back(const std::string& path) { return std::string(read_file(path).view()); }

// Below, at and above the size where the fill takes over, one that ends
// inside a page and one split among several threads.
class FillOwnFileTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FillOwnFileTest, WritesTheWholeDataOrLeavesTheFileToTheCaller) {
  const std::string expected = patterned(GetParam());
  TempDir dir;
  const std::string path = dir.path() + "/in.mp4";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  const bool filled = fill_own_file(fd, expected);
  ::close(fd);
  EXPECT_EQ(filled, GetParam() >= (std::size_t{16} << 20));
  EXPECT_TRUE(read_back(path) == (filled ? expected : std::string())) << "size " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Sizes, FillOwnFileTest,
                         ::testing::Values((std::size_t{16} << 20) - 1, std::size_t{16} << 20,
                                           (std::size_t{17} << 20) + 123, (std::size_t{41} << 20) + 4095));

// A file it cannot map (open for writing only) is written instead; one it
// cannot reserve blocks in is left to the caller.
TEST(FillOwnFileFallback, WritesWhatItCannotMapAndLeavesWhatItCannotReserve) {
  const std::string expected = patterned((std::size_t{21} << 20) + 5);
  TempDir dir;
  const std::string path = dir.path() + "/in.mp4";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fill_own_file(fd, expected));
  ::close(fd);
  EXPECT_TRUE(read_back(path) == expected);
  const int null_fd = ::open("/dev/null", O_RDWR);
  EXPECT_FALSE(fill_own_file(null_fd, expected));
  ::close(null_fd);
}

}  // namespace
}  // namespace quor::core
