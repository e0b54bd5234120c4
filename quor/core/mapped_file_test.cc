#include "quor/core/mapped_file.h"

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

}  // namespace
}  // namespace quor::core
