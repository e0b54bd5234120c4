// Errors about the media input itself: an unsupported type or input form, bytes
// of no identifiable format, a missing track, an input that is no media source.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/multimodal/exceptions/base.h"

namespace quor::multimodal::exceptions {

struct MediaInputUnsupportedOptions {
  // The rejected MIME type (parameters after ";" are ignored).
  std::optional<std::string> mime_type = std::nullopt;
  // Accepted MIME types or patterns ("image/" reads as "image/*").
  std::vector<std::string> supported_mime_types = {};
  // The rejected input form: one of "base64", "bytes", "google_drive_url",
  // "http_url", "path", "s3_uri", "url" (case and blanks are folded).
  std::optional<std::string> input_kind = std::nullopt;
  std::vector<std::string> supported_input_kinds = {};
  std::optional<DebugInfo> debug_info = std::nullopt;
};

// Valid media or source form whose type or form this operation does not take.
// Raises ValueError when neither a valid mime_type nor a known input_kind is
// given.
class MediaInputUnsupportedError : public MediaError, public core::ValueError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaInputUnsupportedError(MediaInputUnsupportedOptions options);
  std::string type_name() const override { return MultimodalError::type_name(); }

  // Lower case, no duplicates, ascending.
  const std::vector<std::string>& supported_mime_types() const noexcept {
    return supported_mime_types_;
  }
  const std::vector<std::string>& supported_input_kinds() const noexcept {
    return supported_input_kinds_;
  }

  // The base keys, then "supported_mime_types" and "supported_input_kinds"
  // when non-empty.
  core::Mapping to_safe_dict(SafeDictOptions options = {}) const override;

 private:
  struct Prepared;
  static Prepared prepare(MediaInputUnsupportedOptions options);
  explicit MediaInputUnsupportedError(Prepared prepared);

  std::vector<std::string> supported_mime_types_;
  std::vector<std::string> supported_input_kinds_;
};

// Non-empty bytes whose media format cannot be identified.
class MediaProfilingError : public MediaError, public core::ValueError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaProfilingError(MultimodalErrorOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

struct MediaTrackMissingOptions {
  // "audio" or "video", exactly.
  Required<std::string> track;
  std::optional<DebugInfo> debug_info = std::nullopt;
};

// Loaded media lacks the audio or video track the operation needs.
class MediaTrackMissingError : public MediaError, public core::ValueError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaTrackMissingError(MediaTrackMissingOptions options);
  std::string type_name() const override { return MultimodalError::type_name(); }
};

struct MediaInputInvalidOptions {
  // What the caller may supply instead; blank means the general sentence.
  std::optional<std::string> valid_input = std::nullopt;
  std::optional<DebugInfo> debug_info = std::nullopt;
};

// The input cannot be accepted or parsed as a media source at all.
class MediaInputInvalidError : public MediaError, public core::ValueError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaInputInvalidError(MediaInputInvalidOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

namespace detail {

inline constexpr std::size_t MAX_SUPPORTED_MIME_TYPES = 32;

std::vector<std::string> _normalize_supported_mime_types(const std::vector<std::string>& values);
std::optional<std::string> _normalize_media_mime_type(std::string_view value);
std::optional<std::string> _normalize_input_kind(std::string_view value);
std::vector<std::string> _normalize_supported_input_kinds(const std::vector<std::string>& values);

}  // namespace detail
}  // namespace quor::multimodal::exceptions
