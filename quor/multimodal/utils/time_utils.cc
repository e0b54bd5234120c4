#include "quor/multimodal/utils/time_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "quor/core/exceptions.h"

namespace quor::multimodal::utils {
namespace {

constexpr double RELATIVE_TOLERANCE = 1e-9;
constexpr double SECONDS_SHIFT = 100.0;  // MM.SS: two decimal places

bool is_close(double a, double b) {
  if (a == b) return true;
  if (std::isinf(a) || std::isinf(b)) return false;
  const double diff = std::fabs(b - a);
  return diff <= std::fabs(RELATIVE_TOLERANCE * b) || diff <= std::fabs(RELATIVE_TOLERANCE * a) ||
         diff <= ROUNDING_ABS_TOLERANCE;
}

// The whole part of NaN or an infinity has no integer value: ValueError for
// NaN, OverflowError for an infinity.
void check_integral_convertible(double value) {
  if (std::isnan(value)) throw core::ValueError("cannot convert float NaN to integer");
  if (std::isinf(value)) throw core::OverflowError("cannot convert float infinity to integer");
}

// Floor division with the remainder-based correction, so values just below a
// multiple of the divisor never round up into the next quotient.
double floor_divide(double a, double b) {
  const double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0.0 && ((b < 0.0) != (mod < 0.0))) div -= 1.0;
  if (div == 0.0) return std::copysign(0.0, a / b);
  double floored = std::floor(div);
  if (div - floored > 0.5) floored += 1.0;
  return floored;
}

// Correctly rounded decimal rounding, exact ties to even (glibc's printf is
// exact and rounds ties to even in the default rounding mode).
double round_decimal(double value, int digits) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  return std::strtod(buffer, nullptr);
}

template <class T>
T auto_detect(T t, const AutoDetectContext& context) {
  const T decoded = decode_timestamp_to_seconds(t);
  if (decoded == t) return t;
  const auto& duration = context.video_duration;
  const auto& reference = context.reference_time;
  if (duration && t > *duration && decoded <= *duration) return decoded;
  if (reference) {
    if (decoded >= *reference - REFERENCE_TIME_GRACE_SECONDS && decoded < t) return decoded;
    return t;
  }
  if (duration) return t;
  return detail::_looks_like_absolute_round_minute(static_cast<double>(t)) ? t : decoded;
}

}  // namespace

namespace detail {

std::optional<FlatMmsParts<std::int64_t>> _flat_mms_parts(std::int64_t t) {
  if (t < FLAT_MMS_BASE) return std::nullopt;
  const std::int64_t minutes = t / FLAT_MMS_BASE;
  const std::int64_t seconds = t - minutes * FLAT_MMS_BASE;
  if (seconds >= SECONDS_PER_MINUTE) return std::nullopt;
  return FlatMmsParts<std::int64_t>{minutes, seconds};
}

std::optional<FlatMmsParts<double>> _flat_mms_parts(double t) {
  if (t < static_cast<double>(FLAT_MMS_BASE)) return std::nullopt;
  // NaN passes the test above, and an infinity divides to NaN.
  const double minutes = floor_divide(t, static_cast<double>(FLAT_MMS_BASE));
  check_integral_convertible(minutes);
  const double seconds = t - minutes * static_cast<double>(FLAT_MMS_BASE);
  if (!(ZERO_SECONDS <= seconds && seconds < static_cast<double>(SECONDS_PER_MINUTE))) {
    return std::nullopt;
  }
  return FlatMmsParts<double>{minutes, seconds};
}

bool _looks_like_absolute_round_minute(double t) {
  const auto parts = _flat_mms_parts(t);
  if (!parts) return false;
  return parts->minutes >= static_cast<double>(ABSOLUTE_ROUND_MINUTE_MINUTES) &&
         is_close(parts->seconds, ZERO_SECONDS);
}

bool _transcript_has_flat_mms_overflow(std::span<const double> timestamps,
                                       std::optional<double> video_duration) {
  if (timestamps.empty() || !video_duration) return false;
  std::optional<double> largest;
  for (const double t : timestamps) {
    if (!(t >= static_cast<double>(FLAT_MMS_BASE))) continue;
    // One invalid candidate vetoes the batch.
    if (!_flat_mms_parts(t)) return false;
    if (!largest || t > *largest) largest = t;
  }
  return largest && *largest > *video_duration;
}

}  // namespace detail

double calculate_time_iob(double span_start, double span_end, double reference_start,
                          double reference_end) {
  const double span_duration = std::max(ZERO_SECONDS, span_end - span_start);
  if (is_close(span_duration, ZERO_SECONDS)) {
    return reference_start <= span_start && span_start <= reference_end ? FULL_OVERLAP_SCORE
                                                                        : ZERO_SECONDS;
  }
  const double intersection_start = std::max(span_start, reference_start);
  const double intersection_end = std::min(span_end, reference_end);
  const double intersection = std::max(ZERO_SECONDS, intersection_end - intersection_start);
  return intersection / span_duration;
}

std::int64_t decode_timestamp_to_seconds(std::int64_t t) {
  if (t < 0) return t;
  const auto parts = detail::_flat_mms_parts(t);
  if (!parts) return t;
  return parts->minutes * SECONDS_PER_MINUTE + parts->seconds;
}

double decode_timestamp_to_seconds(double t) {
  if (t < 0.0) return t;
  const auto parts = detail::_flat_mms_parts(t);
  if (!parts) return t;
  return parts->minutes * static_cast<double>(SECONDS_PER_MINUTE) + parts->seconds;
}

std::int64_t auto_detect_timestamp_to_seconds(std::int64_t t, const AutoDetectContext& context) {
  return auto_detect(t, context);
}

double auto_detect_timestamp_to_seconds(double t, const AutoDetectContext& context) {
  return auto_detect(t, context);
}

std::vector<core::AudioTranscript> normalize_transcript_timestamps(
    const std::vector<core::AudioTranscript>& transcripts, const NormalizeOptions& options) {
  std::vector<double> raw;
  raw.reserve(2 * transcripts.size());
  for (const auto& transcript : transcripts) {
    raw.push_back(transcript.start_time);
    raw.push_back(transcript.end_time);
  }
  // Decided once for the whole batch: one value that cannot be flat MMS
  // means the batch is not written that way.
  const bool has_overflow = detail::_transcript_has_flat_mms_overflow(raw, options.video_duration);
  const std::optional<double> duration_context =
      has_overflow ? options.video_duration : std::nullopt;

  std::vector<core::AudioTranscript> normalized;
  normalized.reserve(transcripts.size());
  double previous_end = ZERO_SECONDS;
  for (std::size_t i = 0; i < transcripts.size(); ++i) {
    const double start = auto_detect_timestamp_to_seconds(
        raw[2 * i], {.video_duration = duration_context, .reference_time = previous_end});
    double end = auto_detect_timestamp_to_seconds(
        raw[2 * i + 1], {.video_duration = duration_context, .reference_time = start});
    if (end <= start) end = start + REFERENCE_TIME_GRACE_SECONDS;
    core::AudioTranscript copy = transcripts[i];
    copy.start_time = start;
    copy.end_time = end;
    normalized.push_back(std::move(copy));
    previous_end = end;
  }
  return normalized;
}

std::int64_t convert_mmss_to_seconds(std::int64_t value) {
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(value, SECONDS_PER_MINUTE, &seconds)) {
    throw core::OverflowError("MM.SS value too large to convert to seconds");
  }
  return seconds;
}

double convert_mmss_to_seconds(double value) {
  check_integral_convertible(value);
  const double minutes = std::trunc(value);
  const double seconds = (value - minutes) * SECONDS_SHIFT;
  return minutes * static_cast<double>(SECONDS_PER_MINUTE) + seconds;
}

bool is_valid_mmss(std::int64_t) { return true; }  // the seconds part of an integer is 0

bool is_valid_mmss(double value) {
  check_integral_convertible(value);
  const double seconds =
      round_decimal((value - std::trunc(value)) * SECONDS_SHIFT, MMSS_ROUNDING_DIGITS);
  return seconds < static_cast<double>(SECONDS_PER_MINUTE);
}

}  // namespace quor::multimodal::utils
