// Immutable, reference-counted byte buffer: cheap to copy and to slice, so
// media moves through the library without being duplicated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quor::core {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string data)
      : owner_(std::make_shared<const std::string>(std::move(data))), size_(owner_->size()) {}
  Bytes(const void* data, std::size_t size)
      : Bytes(std::string(static_cast<const char*>(data), size)) {}
  static Bytes from_view(std::string_view data) { return Bytes(std::string(data)); }

  const std::uint8_t* data() const noexcept {
    return owner_ ? reinterpret_cast<const std::uint8_t*>(owner_->data()) + offset_ : nullptr;
  }
  const char* chars() const noexcept { return owner_ ? owner_->data() + offset_ : ""; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {chars(), size_}; }
  std::string str() const { return std::string(view()); }

  // A view into the same storage; no bytes are copied.
  Bytes slice(std::size_t offset, std::size_t length = std::string_view::npos) const {
    Bytes out;
    if (offset > size_) offset = size_;
    out.owner_ = owner_;
    out.offset_ = offset_ + offset;
    out.size_ = std::min(length, size_ - offset);
    return out;
  }
  // True when both share one storage (same object in the Python sense).
  bool same_storage(const Bytes& other) const noexcept {
    return owner_ == other.owner_ && offset_ == other.offset_ && size_ == other.size_;
  }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.view() == b.view(); }

 private:
  std::shared_ptr<const std::string> owner_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

}  // namespace quor::core
