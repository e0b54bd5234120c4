// Validate optional context before attaching it to a multimodal error.
//
// An allow-list: every key that can leave this unit is named here, and every
// value is tested by its exact kind and then against a fixed list of values, a
// pattern or a numeric range. Anything else is dropped, so media bytes, full
// paths and lower-level error messages have no way through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/exceptions.h"
#include "quor/core/value.h"

namespace quor::multimodal::exceptions {

using core::DebugInfo;

// A bounded, ordered copy of `supplied` holding only allow-listed keys:
// class_name, error_type, original_message, operation, stage, modality,
// source_kind (always, "unknown" when not allowed), then backend, input_kind,
// component, parameter, mime_type, mime_type_source, size_bytes, status_code,
// the rich media fields and media_profiles (each only when valid). `supplied`
// may be any value; a non-mapping counts as empty. Never fails.
DebugInfo safe_debug_info(std::string_view error_class_name, const core::Value& supplied,
                          std::string_view safe_message);
DebugInfo safe_debug_info(std::string_view error_class_name, const DebugInfo& supplied,
                          std::string_view safe_message);

// Adds the entries of `context` that pass `safe_debug_info` to the error's
// debug information, in the caller's order, without touching its class or
// message. The error's mapping is replaced, never changed in place.
void add_multimodal_debug_context(core::BaseError& error, const core::Mapping& context);

// True for an integer (never a boolean) from 100 to 599.
bool is_http_status(const core::Value& value);

namespace detail {

inline constexpr std::int64_t HTTP_STATUS_MIN = 100;
inline constexpr std::int64_t HTTP_STATUS_MAX = 599;
inline constexpr std::size_t MAX_ERROR_TYPE_LENGTH = 128;
inline constexpr std::size_t MAX_MIME_TYPE_LENGTH = 127;
inline constexpr std::int64_t MAX_PROFILE_SIZE_BYTES = INT64_MAX;
inline constexpr std::size_t MAX_MEDIA_PROFILES = 8;
inline constexpr std::int64_t MAX_MEDIA_PROFILE_INDEX = 2147483647;
inline constexpr std::int64_t MAX_MEDIA_DIMENSION = 100000;
inline constexpr double MAX_MEDIA_DURATION_SECONDS = 1000000000.0;
inline constexpr double MAX_MEDIA_FRAME_RATE_FPS = 1000.0;
inline constexpr std::int64_t MAX_MEDIA_SAMPLE_RATE_HZ = 768000;
inline constexpr std::int64_t MAX_MEDIA_CHANNELS = 64;
inline constexpr std::string_view LOWER_LEVEL_MESSAGE_OMITTED =
    "Lower-level error text omitted for safety.";

// Full matches of the unit's four ASCII patterns.
// [A-Za-z_][A-Za-z0-9_.]{0,127}
bool is_error_type(std::string_view text);
// [a-z0-9!#$&^_.+-]+/[a-z0-9!#$&^_.+-]+
bool is_mime_type(std::string_view text);
// [A-Za-z0-9_.,-]{1,64}
bool is_media_identifier(std::string_view text);
// [A-Za-z][A-Za-z0-9 _.-]{0,79}
bool is_context_label(std::string_view text);

// Text before the first ";", stripped and lower-cased, when it is a concrete
// MIME type of at most 127 characters; otherwise null.
std::optional<std::string> _safe_mime_type(const core::Value& value);

// width, height, sample_rate_hz, channels (positive integers up to their
// bounds), duration_seconds, fps (finite positive numbers, stored as floats),
// video_codec, audio_codec, container_format (media identifiers).
core::Mapping _safe_rich_media_fields(const core::Mapping& values);

// Empty, or exactly media_profiles (at most 8 sanitised entries) and
// media_profiles_truncated.
core::Mapping _safe_media_profiles(const core::Value& value, const core::Value& truncated);

}  // namespace detail
}  // namespace quor::multimodal::exceptions
