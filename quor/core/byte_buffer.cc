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
  char* data = nullptr;
  std::size_t mapped = 0;
  if (capacity >= HUGE_PAGE_MIN_SIZE) {
    mapped = round_up(capacity, HUGE_PAGE);
    data = map_huge(mapped);
    capacity = mapped;
    if (size_ > 0) std::memcpy(data, data_, size_);
    if (data_ != nullptr) Release{mapped_}(data_);
  } else {
    // Below the huge-page size realloc grows in place where it can.
    data = static_cast<char*>(std::realloc(data_, capacity));
    if (data == nullptr) throw std::bad_alloc();
  }
  data_ = data;
  capacity_ = capacity;
  mapped_ = mapped;
}

char* ByteBuffer::tail(std::size_t length) {
  if (length > capacity_ - size_) reserve(std::max(size_ + length, 2 * capacity_));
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
  capacity_ = size_ = mapped_ = 0;
  return out;
}

}  // namespace quor::core
