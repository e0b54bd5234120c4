// Time-span overlap and the rules that turn timestamps written by language
// models into absolute seconds. Models write M:SS either as flat MMS
// (M * 100 + SS, so 1:05 reads 105) or as MM.SS (1:55 reads 1.55).
//
// Integers in give integers out and floating point gives floating point, as
// the arithmetic does; `normalize_transcript_timestamps` works in floating
// point throughout. NaN and infinities fail the way converting them to an
// integer fails: ValueError for NaN, OverflowError for an infinity.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "quor/core/schema/multimodal.h"

namespace quor::multimodal::utils {

inline constexpr double ZERO_SECONDS = 0.0;
inline constexpr double FULL_OVERLAP_SCORE = 1.0;
inline constexpr std::int64_t SECONDS_PER_MINUTE = 60;
inline constexpr std::int64_t FLAT_MMS_BASE = 100;
inline constexpr double ROUNDING_ABS_TOLERANCE = 1e-9;
inline constexpr double REFERENCE_TIME_GRACE_SECONDS = 1.0;
inline constexpr int MMSS_ROUNDING_DIGITS = 6;
inline constexpr std::int64_t ABSOLUTE_ROUND_MINUTE_MINUTES = 3;

// Any integer (bool excluded) or floating-point type.
template <class T>
concept TimeNumber = (std::integral<T> && !std::same_as<T, bool>) || std::floating_point<T>;

// The kind a time keeps through the arithmetic.
template <TimeNumber T>
using SecondsOf = std::conditional_t<std::integral<T>, std::int64_t, double>;

// Share of the span [span_start, span_end] lying inside the reference span,
// in [0.0, 1.0]. A span shorter than 1e-9 (or reversed) is the point
// span_start: 1.0 when it lies in the reference, bounds included, else 0.0.
double calculate_time_iob(double span_start, double span_end, double reference_start,
                          double reference_end);

// The flat-MMS value of t in seconds; t itself when t is negative, below 100
// or has a seconds slot of 60 or more.
std::int64_t decode_timestamp_to_seconds(std::int64_t t);
double decode_timestamp_to_seconds(double t);
template <TimeNumber T>
SecondsOf<T> decode_timestamp_to_seconds(T t) {
  return decode_timestamp_to_seconds(static_cast<SecondsOf<T>>(t));
}

struct AutoDetectContext {
  std::optional<double> video_duration = std::nullopt;
  std::optional<double> reference_time = std::nullopt;
};

// Decides whether t is already absolute seconds (returned as is) or flat MMS
// (returned decoded): the duration rule first, then the reference rule (a
// decoded value may lie up to one second before the reference), then, with
// no context at all, whole-hundred values of three minutes or more stay raw.
std::int64_t auto_detect_timestamp_to_seconds(std::int64_t t, const AutoDetectContext& context = {});
double auto_detect_timestamp_to_seconds(double t, const AutoDetectContext& context = {});
template <TimeNumber T>
SecondsOf<T> auto_detect_timestamp_to_seconds(T t, const AutoDetectContext& context = {}) {
  return auto_detect_timestamp_to_seconds(static_cast<SecondsOf<T>>(t), context);
}

struct NormalizeOptions {
  std::optional<double> video_duration = std::nullopt;
};

// A new list of copies whose start and end times are absolute seconds: each
// start is read against the previous end (0.0 for the first), each end
// against its start, and an end not after its start becomes start + 1 second.
// The duration rule applies only when the batch as a whole overflows the
// video. Every other field is carried over; the input is never changed.
std::vector<core::AudioTranscript> normalize_transcript_timestamps(
    const std::vector<core::AudioTranscript>& transcripts, const NormalizeOptions& options = {});

// MM.SS to seconds: whole part (truncated toward zero) as minutes, the first
// two decimals as seconds. No rounding and no range check.
std::int64_t convert_mmss_to_seconds(std::int64_t value);
double convert_mmss_to_seconds(double value);
template <TimeNumber T>
SecondsOf<T> convert_mmss_to_seconds(T value) {
  return convert_mmss_to_seconds(static_cast<SecondsOf<T>>(value));
}
// Absent in, absent out.
template <TimeNumber T>
std::optional<SecondsOf<T>> convert_mmss_to_seconds(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return convert_mmss_to_seconds(*value);
}

// True when the seconds part of an MM.SS value, rounded to six decimals, is
// below 60. Negative values are not rejected.
bool is_valid_mmss(std::int64_t value);
bool is_valid_mmss(double value);
template <TimeNumber T>
bool is_valid_mmss(T value) {
  return is_valid_mmss(static_cast<SecondsOf<T>>(value));
}

namespace detail {

// A flat-MMS split: whole minutes and the seconds slot, in the input's kind.
template <class T>
struct FlatMmsParts {
  T minutes;
  T seconds;
  friend bool operator==(const FlatMmsParts&, const FlatMmsParts&) = default;
};

std::optional<FlatMmsParts<std::int64_t>> _flat_mms_parts(std::int64_t t);
std::optional<FlatMmsParts<double>> _flat_mms_parts(double t);

// A whole-hundred value of three minutes or more (300, 400, ...).
bool _looks_like_absolute_round_minute(double t);

// True when every timestamp of at least 100 is valid flat MMS and the largest
// of them lies beyond the video.
bool _transcript_has_flat_mms_overflow(std::span<const double> timestamps,
                                       std::optional<double> video_duration);

}  // namespace detail

}  // namespace quor::multimodal::utils
