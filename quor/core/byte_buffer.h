// A growable byte buffer that becomes a Bytes without a copy, for taking in a
// body of known or unknown size (a download, a file read back). Reserved at
// HUGE_PAGE_MIN_SIZE or more, its memory is 2 MiB-aligned and marked for
// transparent huge pages: filling it then costs one page fault per 2 MiB
// instead of one per 4 KiB, which is most of the time of taking in a large
// body. One instance is used by one thread at a time.
#pragma once

#include <cstddef>

#include "quor/core/bytes.h"

namespace quor::core {

class ByteBuffer {
 public:
  static constexpr std::size_t HUGE_PAGE_MIN_SIZE = std::size_t{4} << 20;

  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  std::size_t size() const noexcept { return size_; }
  // Room for at least `capacity` bytes in all; std::bad_alloc when there is
  // no memory for it.
  void reserve(std::size_t capacity);
  // Writable room for `length` more bytes after the filled part, which the
  // caller fills and then counts with `commit`.
  char* tail(std::size_t length);
  void commit(std::size_t length) noexcept { size_ += length; }
  void append(const char* data, std::size_t length);
  // The filled part; the buffer is left empty.
  Bytes take();

 private:
  // Memory from malloc (mapped_ == 0) or a huge-page mapping of that length.
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace quor::core
