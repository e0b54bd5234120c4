#include "quor/core/byte_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace quor::core {
namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return out;
}

bool huge_page_aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % (2 * MIB) == 0; }

// Whether the kernel lists the mapping holding `p` as one that may take
// transparent huge pages (what MADV_HUGEPAGE asks for in "madvise" mode).
bool thp_eligible(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    // Each mapping starts with its range, "from-to perms ..."; its fields follow.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = from <= at && at < to;
    } else if (inside && line.starts_with("THPeligible:")) {
      return line.find('1') != std::string::npos;
    }
  }
  return false;
}

bool mapped(const void* p) {
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095});
  return ::msync(page, 4096, MS_ASYNC) == 0 || errno != ENOMEM;
}

TEST(ByteBufferTest, KeepsWhatIsWrittenAtEverySizeAndAlignsLargeBuffers) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, 4 * MIB - 1, 4 * MIB, 4 * MIB + 1,
                           9 * MIB + 123}) {
    SCOPED_TRACE(size);
    const std::string want = pattern(size);
    for (bool reserved : {true, false}) {
      ByteBuffer buffer;
      if (reserved) buffer.reserve(size);
      // Uneven pieces, written both ways the buffer offers.
      for (std::size_t at = 0, piece = 1; at < size; at += piece, piece = piece * 3 % 70001 + 1) {
        piece = std::min(piece, size - at);
        if (piece % 2) {
          buffer.append(want.data() + at, piece);
        } else {
          std::memcpy(buffer.tail(piece), want.data() + at, piece);
          buffer.commit(piece);
        }
      }
      ASSERT_EQ(buffer.size(), size);
      const Bytes bytes = buffer.take();
      EXPECT_EQ(buffer.size(), 0u);
      EXPECT_EQ(bytes.view(), want);
      if (size >= ByteBuffer::HUGE_PAGE_MIN_SIZE) {
        EXPECT_TRUE(huge_page_aligned(bytes.data()));
        EXPECT_TRUE(thp_eligible(bytes.data()));
      }
    }
  }
}

// Bytes of [p, p + length) whose pages are in memory.
std::size_t resident_bytes(const char* p, std::size_t length) {
  std::vector<unsigned char> pages((length + 4095) / 4096);
  if (::mincore(const_cast<char*>(p), length, pages.data()) != 0) return 0;
  return static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [](unsigned char v) { return v & 1; })) *
         4096;
}

TEST(ByteBufferTest, AReservationTakesMemoryOnlyAsTheWritesApproach) {
  // An announced length far beyond what arrives: only what comes, and a few
  // MiB ahead of it, may be in memory.
  const std::string piece = pattern(512 * 1024);
  ByteBuffer buffer;
  buffer.reserve(512 * MIB);
  const char* start = buffer.tail(1);
  for (std::size_t at = 0; at < 40 * MIB; at += piece.size()) buffer.append(piece.data(), piece.size());
  const std::size_t written = resident_bytes(start, 40 * MIB);
  const std::size_t total = resident_bytes(start, 512 * MIB);
  EXPECT_EQ(written, 40 * MIB);
  EXPECT_LE(total - written, 32 * MIB);
  const Bytes bytes = buffer.take();
  ASSERT_EQ(bytes.size(), 40 * MIB);
  EXPECT_EQ(bytes.view().substr(39 * MIB + 512 * 1024), piece);
}

TEST(ByteBufferTest, StorageLivesAsLongAsAnyBytesSharingIt) {
  const std::string want = pattern(6 * MIB);
  ByteBuffer buffer;
  buffer.append(want.data(), want.size());
  Bytes whole = buffer.take();
  const std::uint8_t* storage = whole.data();
  Bytes tail = whole.slice(5 * MIB);
  whole = Bytes();
  EXPECT_TRUE(mapped(storage));
  EXPECT_EQ(tail.view(), std::string_view(want).substr(5 * MIB));
  tail = Bytes();
  EXPECT_FALSE(mapped(storage));

  // A buffer dropped before its bytes were taken frees them too.
  const std::uint8_t* dropped = nullptr;
  {
    ByteBuffer unused;
    unused.reserve(8 * MIB);
    dropped = reinterpret_cast<const std::uint8_t*>(unused.tail(1));
    EXPECT_TRUE(mapped(dropped));
  }
  EXPECT_FALSE(mapped(dropped));
}

}  // namespace
}  // namespace quor::core
