#include "quor/core/byte_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace quor::core {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// How far ahead of the writes a huge-page buffer's pages are taken in. Pages
// faulted in one by one inside the copies cost about a third more of a large
// download's time than the same pages populated ahead in one call, and
// populating only ahead keeps the memory committed close to what has come.
constexpr std::size_t POPULATE_STEP = std::size_t{16} << 20;

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Frees what ByteBuffer allocated, once the last Bytes sharing it is gone.
struct Release {
  std::size_t mapped;
  void operator()(const void* data) const noexcept {
    if (mapped != 0)
      ::munmap(const_cast<void*>(data), mapped);
    else
      std::free(const_cast<void*>(data));
  }
};

// A mapping of `length` bytes (a whole number of huge pages) at a 2 MiB
// boundary: mmap only promises 4 KiB alignment, so one huge page more is
// mapped and the unaligned ends are given back.
char* map_huge(std::size_t length) {
  void* raw = ::mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(start, HUGE_PAGE);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const std::size_t tail = HUGE_PAGE - (aligned - start); tail > 0)
    ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  // Without transparent huge pages the mapping still serves, page by page.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

ByteBuffer::~ByteBuffer() {
  if (data_ != nullptr) Release{mapped_}(data_);
}

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity >= HUGE_PAGE_MIN_SIZE) {
    const std::size_t mapped = round_up(capacity, HUGE_PAGE);
    char* old = std::exchange(data_, map_huge(mapped));
    const std::size_t old_mapped = std::exchange(mapped_, mapped);
    capacity_ = mapped;
    populated_ = 0;
    if (size_ > 0) {
      populate(size_);
      std::memcpy(data_, old, size_);
    }
    if (old != nullptr) Release{old_mapped}(old);
  } else {
    // Below the huge-page size realloc grows in place where it can.
    char* data = static_cast<char*>(std::realloc(data_, capacity));
    if (data == nullptr) throw std::bad_alloc();
    data_ = data;
    capacity_ = capacity;
  }
}

void ByteBuffer::populate(std::size_t end) noexcept {
  if (mapped_ == 0 || end <= populated_) return;
  const std::size_t next = std::min(mapped_, round_up(std::max(end, populated_ + POPULATE_STEP), HUGE_PAGE));
  // Where the kernel cannot populate, the pages are faulted in as they are
  // written, as in any buffer.
  ::madvise(data_ + populated_, next - populated_, MADV_POPULATE_WRITE);
  populated_ = next;
}

char* ByteBuffer::tail(std::size_t length) {
  if (length > capacity_ - size_) reserve(std::max(size_ + length, 2 * capacity_));
  populate(size_ + length);
  return data_ + size_;
}

void ByteBuffer::append(const char* data, std::size_t length) {
  if (length == 0) return;
  std::memcpy(tail(length), data, length);
  commit(length);
}

Bytes ByteBuffer::take() {
  if (size_ == 0) return Bytes(std::string());
  const char* data = std::exchange(data_, nullptr);
  Bytes out(std::shared_ptr<const void>(data, Release{mapped_}), data, size_);
  capacity_ = size_ = mapped_ = populated_ = 0;
  return out;
}

}  // namespace quor::core
