#include "quor/multimodal/utils/media_profiler.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/mime.h"
#include "quor/core/text.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/exceptions/diagnostics.h"
#include "quor/multimodal/exceptions/media.h"
#include "quor/multimodal/utils/av_memory_input.h"
#include "quor/core/image_codec.h"

namespace quor::multimodal::utils {
namespace {

using exceptions::detail::_safe_mime_type;

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::size_t kMaxModalityLength = 32;
constexpr double kMaxDurationSeconds = 1000000000;
constexpr std::int64_t kMaxSampleRateHz = 768000;
constexpr std::int64_t kMaxChannels = 64;
// The package name under which the container probe can be switched off.
constexpr const char* kContainerProbePackage = "libavformat";

constexpr const char* kNotBytes = "Provide media bytes or an attachment containing bytes.";
constexpr const char* kEmpty = "Provide a non-empty media file and try again.";
constexpr const char* kDetectorFailed =
    "We could not inspect the media bytes to identify their format. Check the input and try again.";
constexpr const char* kInvalidMime =
    "We could not determine a valid media format from these bytes. Provide the bytes of a supported media "
    "file or try a different file.";

void add_if(core::Mapping& out, const char* key, const std::optional<std::int64_t>& value) {
  if (value) out.set(key, *value);
}
void add_if(core::Mapping& out, const char* key, const std::optional<double>& value) {
  if (value) out.set(key, *value);
}

core::Mapping base_debug_info(const MediaProfile& p) {
  return core::Mapping{{"mime_type", p.mime_type}, {"modality", p.modality}, {"size_bytes", p.size_bytes}};
}

std::optional<std::int64_t> int_fact(const core::Mapping& facts, const char* key) {
  const core::Value* v = facts.find(key);
  return v != nullptr && v->is_int() ? std::optional<std::int64_t>(v->as_int()) : std::nullopt;
}
std::optional<double> float_fact(const core::Mapping& facts, const char* key) {
  const core::Value* v = facts.find(key);
  return v != nullptr && v->is_number() ? std::optional<double>(v->as_float()) : std::nullopt;
}

exceptions::MediaProfilingError profiling_error(const core::Value& payload, const std::optional<std::string>& declared,
                                                std::string_view source_kind, const char* message) {
  return exceptions::MediaProfilingError(
      {.debug_info = detail::_profile_debug_info(payload, declared, source_kind, "sniff"), ._message = message});
}

// The probe's view of an opened container: the first video stream gives the
// picture facts, the first audio stream the sound facts.
class AvProbeMetadata final : public detail::_ProbeMetadata {
 public:
  explicit AvProbeMetadata(const AVFormatContext* context) : context_(context) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVStream* stream = context->streams[i];
      const AVMediaType type = stream->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO && video_ == nullptr && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
        video_ = stream;
      if (type == AVMEDIA_TYPE_AUDIO && audio_ == nullptr) audio_ = stream;
    }
  }

  bool has(std::string_view field) const override {
    if (field == "width" || field == "height" || field == "frame_rate") return video_ != nullptr;
    if (field == "sample_rate" || field == "nb_channel") return audio_ != nullptr;
    if (field == "duration") return context_->duration != AV_NOPTS_VALUE;
    return false;
  }

  detail::ProbeValue get(std::string_view field) const override {
    if (field == "width" && video_) return std::int64_t{video_->codecpar->width};
    if (field == "height" && video_) return std::int64_t{video_->codecpar->height};
    if (field == "frame_rate" && video_) {
      AVRational rate = video_->avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0) rate = video_->r_frame_rate;
      if (rate.den == 0) throw core::ValueError("no frame rate");
      return av_q2d(rate);
    }
    if (field == "sample_rate" && audio_) return std::int64_t{audio_->codecpar->sample_rate};
    if (field == "nb_channel" && audio_) return std::int64_t{audio_->codecpar->ch_layout.nb_channels};
    if (field == "duration" && context_->duration != AV_NOPTS_VALUE)
      return std::chrono::duration<double>(static_cast<double>(context_->duration) / AV_TIME_BASE);
    throw core::KeyError(std::string(field));
  }

  // Whether the container header alone gave every fact read here. Filling in
  // the rest means decoding frames, which is nearly all of a probe's cost.
  bool header_suffices() const {
    if (context_->ctx_flags & AVFMTCTX_NOHEADER) return false;  // streams may still appear
    if (context_->duration == AV_NOPTS_VALUE || (video_ == nullptr && audio_ == nullptr)) return false;
    if (video_ != nullptr) {
      const auto rate_known = [](AVRational rate) { return rate.num > 0 && rate.den > 0; };
      if (video_->codecpar->width <= 0 || video_->codecpar->height <= 0) return false;
      if (!rate_known(video_->avg_frame_rate) && !rate_known(video_->r_frame_rate)) return false;
    }
    return audio_ == nullptr || (audio_->codecpar->sample_rate > 0 && audio_->codecpar->ch_layout.nb_channels > 0);
  }

 private:
  const AVFormatContext* context_;
  const AVStream* video_ = nullptr;
  const AVStream* audio_ = nullptr;
};

// Python's int() of a text: optional sign and decimal digits between blanks.
std::optional<std::int64_t> parse_decimal_integer(std::string_view text) {
  const std::string stripped = core::py_strip(text);
  if (stripped.empty()) return std::nullopt;
  std::size_t i = stripped[0] == '+' || stripped[0] == '-' ? 1 : 0;
  if (i == stripped.size()) return std::nullopt;
  for (std::size_t j = i; j < stripped.size(); ++j)
    if (stripped[j] < '0' || stripped[j] > '9') return std::nullopt;
  errno = 0;
  const long long value = std::strtoll(stripped.c_str(), nullptr, 10);
  // Out of range: beyond every bound, so it reads as too large or negative.
  if (errno == ERANGE) return value < 0 ? std::int64_t{-1} : INT64_MAX;
  return value;
}

}  // namespace

const MediaProfile& base_profile(const AnyMediaProfile& profile) noexcept {
  return std::visit([](const auto& p) -> const MediaProfile& { return p; }, profile);
}

core::Mapping MediaProfile::to_debug_info(bool) const { return base_debug_info(*this); }

core::Mapping ImageMediaProfile::to_debug_info(bool include_rich_metadata) const {
  core::Mapping out = base_debug_info(*this);
  if (!include_rich_metadata) return out;
  add_if(out, "width", width);
  add_if(out, "height", height);
  return out;
}

core::Mapping VideoMediaProfile::to_debug_info(bool include_rich_metadata) const {
  core::Mapping out = base_debug_info(*this);
  if (!include_rich_metadata) return out;
  add_if(out, "duration_seconds", duration_seconds);
  add_if(out, "fps", fps);
  add_if(out, "width", width);
  add_if(out, "height", height);
  return out;
}

core::Mapping AudioMediaProfile::to_debug_info(bool include_rich_metadata) const {
  core::Mapping out = base_debug_info(*this);
  if (!include_rich_metadata) return out;
  add_if(out, "duration_seconds", duration_seconds);
  add_if(out, "sample_rate_hz", sample_rate_hz);
  add_if(out, "channels", channels);
  return out;
}

AnyMediaProfile profile_media(const core::Value& media, bool include_rich_metadata) {
  core::Value payload = media;
  std::string_view source_kind = "bytes";
  std::optional<std::string> declared;
  if (auto attachment = inference::as_attachment(media)) {
    source_kind = "attachment";
    // A link without bytes has no payload to profile.
    payload = attachment->is_url_only() ? core::Value() : core::Value(attachment->data);
    declared = _safe_mime_type(attachment->mime_type);
  }
  if (!payload.is_bytes())
    throw exceptions::MediaInputInvalidError(
        {.valid_input = kNotBytes, .debug_info = detail::_profile_debug_info(payload, declared, source_kind, "validate")});
  const core::Bytes& bytes = payload.as_bytes();
  if (bytes.empty())
    throw exceptions::MediaInputInvalidError(
        {.valid_input = kEmpty, .debug_info = detail::_profile_debug_info(payload, declared, source_kind, "validate")});

  std::string detected;
  try {
    detected = core::detect_mime_type(bytes);
  } catch (const std::exception&) {
    auto error = profiling_error(payload, declared, source_kind, kDetectorFailed);
    error.set_cause(std::current_exception());
    throw error;
  }
  std::optional<std::string> mime_type = _safe_mime_type(detected);
  if (!mime_type) throw profiling_error(payload, declared, source_kind, kInvalidMime);

  std::string modality =
      *mime_type == kOctetStream ? std::string("unknown") : mime_type->substr(0, mime_type->find('/'));
  if (modality.size() > kMaxModalityLength) modality.resize(kMaxModalityLength);

  core::Mapping facts;
  if (include_rich_metadata) {
    try {
      facts = detail::_extract_rich_media_metadata(bytes, *mime_type);
    } catch (const std::exception&) {
      facts = {};  // rich facts are a bonus; the profile stands without them
    }
  }
  return detail::_build_profile(
      MediaProfile{*mime_type, std::move(modality), static_cast<std::int64_t>(bytes.size())}, facts);
}

namespace detail {

core::Mapping _profile_debug_info(const core::Value& media_bytes, const std::optional<std::string>& mime_type,
                                  std::string_view source_kind, std::string_view stage) {
  core::Mapping out{{"stage", stage}, {"modality", "unknown"}, {"source_kind", source_kind}};
  if (media_bytes.is_bytes()) out.set("size_bytes", static_cast<std::int64_t>(media_bytes.as_bytes().size()));
  if (mime_type) {
    const std::string top = mime_type->substr(0, mime_type->find('/'));
    if (top == "image" || top == "video" || top == "audio") out.set("modality", top);
    out.set("mime_type", *mime_type);
    out.set("mime_type_source", "declared");
  }
  return out;
}

core::Mapping _extract_rich_media_metadata(const core::Bytes& media_bytes, std::string_view mime_type) {
  if (media_bytes.size() > _MAX_PROBE_INPUT_BYTES) return {};
  return _extract_media_facts(media_bytes, mime_type);
}

core::Mapping _extract_media_facts(const core::Bytes& media_bytes, std::string_view mime_type) {
  if (media_bytes.empty()) return {};
  if (core::starts_with(mime_type, "image/")) {
    core::Mapping dimensions = _extract_image_dimensions(media_bytes);
    if (!dimensions.empty()) return dimensions;
  }
  return _probe_stream_metadata(media_bytes);
}

// Taking only the record's own fields from the facts is the key filtering.
AnyMediaProfile _build_profile(MediaProfile base, const core::Mapping& facts) {
  if (base.modality == "image")
    return ImageMediaProfile{std::move(base), int_fact(facts, "width"), int_fact(facts, "height")};
  if (base.modality == "video")
    return VideoMediaProfile{std::move(base), float_fact(facts, "duration_seconds"), float_fact(facts, "fps"),
                             int_fact(facts, "width"), int_fact(facts, "height")};
  if (base.modality == "audio")
    return AudioMediaProfile{std::move(base), float_fact(facts, "duration_seconds"),
                             int_fact(facts, "sample_rate_hz"), int_fact(facts, "channels")};
  return base;
}

core::Mapping _extract_image_dimensions(const core::Bytes& media_bytes) {
  try {
    const core::CodecImage image = core::CodecImage::open(media_bytes);  // the header only; no pixel is decoded
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    if (width > 0 && width <= _MAX_MEDIA_DIMENSION && height > 0 && height <= _MAX_MEDIA_DIMENSION)
      return core::Mapping{{"width", width}, {"height", height}};
  } catch (const std::exception&) {
  }
  return {};
}

core::Mapping _probe_stream_metadata(const core::Bytes& media_bytes) {
  if (!core::is_package_available(kContainerProbePackage)) return {};
  try {
    std::unique_ptr<AvMemoryInput> input = AvMemoryInput::open(media_bytes);
    if (!input) return {};
    if (!AvProbeMetadata(input->context()).header_suffices()) input->find_stream_info();
    const AvProbeMetadata parsed(input->context());
    return _probe_facts(&parsed);
  } catch (const std::exception&) {
    return {};
  }
}

core::Mapping _probe_facts(const _ProbeMetadata* parsed) {
  core::Mapping result;
  if (parsed == nullptr) return result;
  try {
    _copy_metadata_int(*parsed, "width", "width", result, _MAX_MEDIA_DIMENSION);
    _copy_metadata_int(*parsed, "height", "height", result, _MAX_MEDIA_DIMENSION);
    _copy_duration(*parsed, result);
    _copy_frame_rate(*parsed, result);
    _copy_metadata_int(*parsed, "sample_rate", "sample_rate_hz", result, kMaxSampleRateHz);
    _copy_channel_count(*parsed, result);
  } catch (const std::exception&) {
    return {};  // a broken field read leaves no partial facts behind
  }
  return result;
}

std::optional<ProbeValue> _metadata_value(const _ProbeMetadata& parsed, std::string_view field) {
  try {
    if (!parsed.has(field)) return std::nullopt;
    return parsed.get(field);
  } catch (const core::ValueError&) {
  } catch (const core::TypeError&) {
  } catch (const core::KeyError&) {
  } catch (const core::AttributeError&) {
  }
  return std::nullopt;
}

void _copy_metadata_int(const _ProbeMetadata& parsed, std::string_view field, std::string_view key,
                        core::Mapping& target, std::int64_t maximum) {
  const std::optional<ProbeValue> value = _metadata_value(parsed, field);
  if (!value) return;
  std::optional<std::int64_t> number;
  if (const auto* i = std::get_if<std::int64_t>(&*value)) {
    number = *i;
  } else if (const auto* d = std::get_if<double>(&*value)) {
    if (!std::isfinite(*d)) return;
    const double truncated = std::trunc(*d);
    // Beyond the int64 range is beyond every bound; no undefined conversion.
    if (truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) return;
    number = static_cast<std::int64_t>(truncated);
  } else if (const auto* s = std::get_if<std::string>(&*value)) {
    number = parse_decimal_integer(*s);
  }
  if (number && *number > 0 && *number <= maximum) target.set(std::string(key), *number);
}

void _copy_duration(const _ProbeMetadata& parsed, core::Mapping& target) {
  std::optional<ProbeValue> value = _metadata_value(parsed, "duration");
  if (value)
    if (const auto* span = std::get_if<std::chrono::duration<double>>(&*value)) value = span->count();
  if (auto seconds = _positive_float(value, kMaxDurationSeconds)) target.set("duration_seconds", *seconds);
}

void _copy_frame_rate(const _ProbeMetadata& parsed, core::Mapping& target) {
  if (auto fps = _positive_float(_metadata_value(parsed, "frame_rate"), _MAX_FRAME_RATE_FPS)) target.set("fps", *fps);
}

void _copy_channel_count(const _ProbeMetadata& parsed, core::Mapping& target) {
  _copy_metadata_int(parsed, "nb_channel", "channels", target, kMaxChannels);
}

std::optional<double> _positive_float(const std::optional<ProbeValue>& value, double maximum) {
  if (!value) return std::nullopt;
  std::optional<double> number;
  if (const auto* i = std::get_if<std::int64_t>(&*value)) number = static_cast<double>(*i);
  else if (const auto* d = std::get_if<double>(&*value)) number = *d;
  else if (const auto* s = std::get_if<std::string>(&*value)) number = core::parse_decimal_float(*s);
  // A time span has no plain numeric conversion.
  if (number && std::isfinite(*number) && *number > 0 && *number <= maximum) return number;
  return std::nullopt;
}

}  // namespace detail
}  // namespace quor::multimodal::utils

namespace {
std::size_t mix(std::size_t seed, std::size_t value) noexcept {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
template <class T>
std::size_t hash_of(const T& value) noexcept {
  return std::hash<T>{}(value);
}
std::size_t base_hash(const quor::multimodal::utils::MediaProfile& p) noexcept {
  return mix(mix(hash_of(p.mime_type), hash_of(p.modality)), hash_of(p.size_bytes));
}
}  // namespace

std::size_t std::hash<quor::multimodal::utils::MediaProfile>::operator()(
    const quor::multimodal::utils::MediaProfile& p) const noexcept {
  return base_hash(p);
}
std::size_t std::hash<quor::multimodal::utils::ImageMediaProfile>::operator()(
    const quor::multimodal::utils::ImageMediaProfile& p) const noexcept {
  return mix(mix(base_hash(p), hash_of(p.width)), hash_of(p.height));
}
std::size_t std::hash<quor::multimodal::utils::VideoMediaProfile>::operator()(
    const quor::multimodal::utils::VideoMediaProfile& p) const noexcept {
  return mix(mix(mix(mix(base_hash(p), hash_of(p.duration_seconds)), hash_of(p.fps)), hash_of(p.width)),
             hash_of(p.height));
}
std::size_t std::hash<quor::multimodal::utils::AudioMediaProfile>::operator()(
    const quor::multimodal::utils::AudioMediaProfile& p) const noexcept {
  return mix(mix(mix(base_hash(p), hash_of(p.duration_seconds)), hash_of(p.sample_rate_hz)), hash_of(p.channels));
}
