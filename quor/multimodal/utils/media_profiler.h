// Content profiles of media bytes: the MIME type detected from the content,
// a broad modality and the size, plus bounded facts (pixel size, duration,
// frame rate, sample rate, channels) when asked for. Stateless; safe to call
// from any number of threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quor/core/bytes.h"
#include "quor/core/value.h"

namespace quor::multimodal::utils {

// Immutable profile records. The three base fields come first in every one;
// rich fields stay absent unless rich facts were asked for and found. Two
// records are equal only when they are of the same type with equal fields.
struct MediaProfile {
  std::string mime_type;
  std::string modality;  // "unknown" for a generic byte stream, else the MIME top-level type
  std::int64_t size_bytes = 0;

  // mime_type, modality and size_bytes; with `include_rich_metadata` also
  // each present rich field, in declaration order.
  core::Mapping to_debug_info(bool include_rich_metadata = false) const;

  template <std::same_as<MediaProfile> T>  // never a derived record compared as its base
  friend bool operator==(const T& a, const T& b) {
    return a.mime_type == b.mime_type && a.modality == b.modality && a.size_bytes == b.size_bytes;
  }
};

struct ImageMediaProfile : MediaProfile {
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;

  core::Mapping to_debug_info(bool include_rich_metadata = false) const;
  bool operator==(const ImageMediaProfile&) const = default;
};

struct VideoMediaProfile : MediaProfile {
  std::optional<double> duration_seconds;
  std::optional<double> fps;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;

  core::Mapping to_debug_info(bool include_rich_metadata = false) const;
  bool operator==(const VideoMediaProfile&) const = default;
};

struct AudioMediaProfile : MediaProfile {
  std::optional<double> duration_seconds;
  std::optional<std::int64_t> sample_rate_hz;
  std::optional<std::int64_t> channels;

  core::Mapping to_debug_info(bool include_rich_metadata = false) const;
  bool operator==(const AudioMediaProfile&) const = default;
};

// What profile_media returns: the record type follows the modality ("image",
// "video", "audio"; MediaProfile for any other). Equality compares the
// alternative first.
using AnyMediaProfile = std::variant<MediaProfile, ImageMediaProfile, VideoMediaProfile, AudioMediaProfile>;

// The base fields of any profile.
const MediaProfile& base_profile(const AnyMediaProfile& profile) noexcept;

// Profiles `media`, bytes or an attachment Value (whose declared MIME type is
// used only in failure diagnostics). Raises MediaInputInvalidError when the
// payload is not bytes (an attachment holding only a URL included) or is
// empty, MediaProfilingError when the content cannot be typed (the
// detector's failure is the cause) or its type is not a valid MIME type.
// Rich facts come from the header alone; their failures are never raised.
AnyMediaProfile profile_media(const core::Value& media, bool include_rich_metadata = false);

namespace detail {

inline constexpr std::size_t _MAX_PROBE_INPUT_BYTES = 67108864;
inline constexpr std::int64_t _MAX_MEDIA_DIMENSION = 100000;
inline constexpr double _MAX_FRAME_RATE_FPS = 1000;

// A container field's value as the parser gives it.
using ProbeValue = std::variant<std::int64_t, double, std::string, std::chrono::duration<double>>;

// Read access to a parsed container's fields "width", "height", "duration",
// "frame_rate", "sample_rate" and "nb_channel". ValueError, TypeError or
// KeyError from get() means "not available"; any other error ends the probe.
class _ProbeMetadata {
 public:
  virtual ~_ProbeMetadata() = default;
  virtual bool has(std::string_view field) const = 0;
  virtual ProbeValue get(std::string_view field) const = 0;
};

// Candidate diagnostics of a profiling failure (never the content itself).
core::Mapping _profile_debug_info(const core::Value& media_bytes, const std::optional<std::string>& mime_type,
                                  std::string_view source_kind, std::string_view stage);

// Width, height, duration_seconds, fps, sample_rate_hz and channels that pass
// their bounds, in that order; empty for empty input or more than
// _MAX_PROBE_INPUT_BYTES bytes, which no reader sees.
core::Mapping _extract_rich_media_metadata(const core::Bytes& media_bytes, std::string_view mime_type);
// The same facts at any size: for bytes that map a file rather than copy it.
core::Mapping _extract_media_facts(const core::Bytes& media_bytes, std::string_view mime_type);
// The record of `base`'s modality, holding the facts that are its own fields.
AnyMediaProfile _build_profile(MediaProfile base, const core::Mapping& facts);
// Pixel size from the image header alone; empty when unreadable or out of bounds.
core::Mapping _extract_image_dimensions(const core::Bytes& media_bytes);
// Facts of the in-memory container; empty when no allowed demuxer takes it,
// when the container probe is unavailable, or on any failure.
core::Mapping _probe_stream_metadata(const core::Bytes& media_bytes);
// The copy steps of the stream probe over one parsed container; an error other
// than the "not available" kinds empties the whole result.
core::Mapping _probe_facts(const _ProbeMetadata* parsed);

// The field's value; absent when it is missing or its read raises a value,
// type, key or attribute error (one unreadable field drops only itself).
std::optional<ProbeValue> _metadata_value(const _ProbeMetadata& parsed, std::string_view field);
void _copy_metadata_int(const _ProbeMetadata& parsed, std::string_view field, std::string_view key,
                        core::Mapping& target, std::int64_t maximum);
void _copy_duration(const _ProbeMetadata& parsed, core::Mapping& target);
void _copy_frame_rate(const _ProbeMetadata& parsed, core::Mapping& target);
void _copy_channel_count(const _ProbeMetadata& parsed, core::Mapping& target);
std::optional<double> _positive_float(const std::optional<ProbeValue>& value, double maximum);

}  // namespace detail
}  // namespace quor::multimodal::utils

template <>
struct std::hash<quor::multimodal::utils::MediaProfile> {
  std::size_t operator()(const quor::multimodal::utils::MediaProfile& p) const noexcept;
};
template <>
struct std::hash<quor::multimodal::utils::ImageMediaProfile> {
  std::size_t operator()(const quor::multimodal::utils::ImageMediaProfile& p) const noexcept;
};
template <>
struct std::hash<quor::multimodal::utils::VideoMediaProfile> {
  std::size_t operator()(const quor::multimodal::utils::VideoMediaProfile& p) const noexcept;
};
template <>
struct std::hash<quor::multimodal::utils::AudioMediaProfile> {
  std::size_t operator()(const quor::multimodal::utils::AudioMediaProfile& p) const noexcept;
};
