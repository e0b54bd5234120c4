// A growable byte buffer that becomes a Bytes without a copy, for taking in a
// body of known or unknown size (a download, a file read back). Reserved at
// HUGE_PAGE_MIN_SIZE or more, its memory is 2 MiB-aligned and marked for
// transparent huge pages, and its pages are populated a few MiB ahead of the
// writes: filling it then costs one page fault per 2 MiB instead of one per
// 4 KiB, taken outside the copies, which is most of the time of taking in a
// large body. Memory is committed only as the writes approach it, so a large
// reservation (an announced length) costs address space, not memory. One
// instance is used by one thread at a time.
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
  std::size_t populated_ = 0;  // of a mapping: the first bytes, whose pages are in memory

  // Takes the pages of a mapping up to at least `end` into memory.
  void populate(std::size_t end) noexcept;
};

}  // namespace quor::core
