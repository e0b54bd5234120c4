// The key naming one backend implementation of a processor family.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quor/multimodal/constants.h"

namespace quor::multimodal::media_toolkit {

// A backend key is a MediaBackend member or a text, made implicitly from
// either. Both forms with the same text are one key: they compare and hash
// alike, and text() is the lookup key of core::TextMap tables. The form it was
// made from is kept for messages and views. Comparison is exact: "GSTREAMER"
// is another key than "gstreamer". Absent is std::nullopt wherever a key may
// stand. A value type; safe to share between threads.
class BackendKey {
 public:
  BackendKey(const MediaBackend& member);
  BackendKey(std::string text);
  BackendKey(std::string_view text) : BackendKey(std::string(text)) {}
  BackendKey(const char* text) : BackendKey(std::string(text)) {}

  const std::string& text() const noexcept { return text_; }
  bool is_member() const noexcept { return is_member_; }
  // A member's debug form (<MediaBackend.GSTREAMER: 'gstreamer'>), a text quoted ('ffmpeg').
  const std::string& repr() const noexcept { return repr_; }

  friend bool operator==(const BackendKey& a, const BackendKey& b) noexcept { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::string repr_;
  bool is_member_ = false;
};

// The text form of a key that may be absent: its text, or "None".
std::string backend_text(const std::optional<BackendKey>& key);

}  // namespace quor::multimodal::media_toolkit

template <>
struct std::hash<quor::multimodal::media_toolkit::BackendKey> {
  std::size_t operator()(const quor::multimodal::media_toolkit::BackendKey& key) const noexcept {
    return std::hash<std::string_view>{}(key.text());
  }
};

// Interpolating a key writes its text.
template <>
struct fmt::formatter<quor::multimodal::media_toolkit::BackendKey> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const quor::multimodal::media_toolkit::BackendKey& key, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(key.text(), ctx);
  }
};
