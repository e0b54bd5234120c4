// Immutable, reference-counted byte buffer: cheap to copy and to slice, so
// media moves through the library without being duplicated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quor::core {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string data) {
    auto owner = std::make_shared<const std::string>(std::move(data));
    ptr_ = owner->data();
    size_ = owner->size();
    owner_ = std::move(owner);
  }
  // Adopts `size` bytes at `data`, which `owner` keeps alive and frees.
  Bytes(std::shared_ptr<const void> owner, const char* data, std::size_t size)
      : owner_(std::move(owner)), ptr_(data), size_(size) {}
  Bytes(const void* data, std::size_t size)
      : Bytes(std::string(static_cast<const char*>(data), size)) {}
  static Bytes from_view(std::string_view data) { return Bytes(std::string(data)); }

  const std::uint8_t* data() const noexcept {
    return owner_ ? reinterpret_cast<const std::uint8_t*>(ptr_) : nullptr;
  }
  const char* chars() const noexcept { return owner_ ? ptr_ : ""; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {chars(), size_}; }
  std::string str() const { return std::string(view()); }

  // A view into the same storage; no bytes are copied.
  Bytes slice(std::size_t offset, std::size_t length = std::string_view::npos) const {
    Bytes out;
    if (offset > size_) offset = size_;
    out.owner_ = owner_;
    out.ptr_ = ptr_ + offset;
    out.size_ = std::min(length, size_ - offset);
    return out;
  }
  // True when both share one storage (same object in the Python sense).
  bool same_storage(const Bytes& other) const noexcept {
    return owner_ == other.owner_ && ptr_ == other.ptr_ && size_ == other.size_;
  }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.view() == b.view(); }

 private:
  std::shared_ptr<const void> owner_;
  const char* ptr_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quor::core
