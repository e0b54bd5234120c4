#include "quor/multimodal/exceptions/media.h"

#include <algorithm>
#include <array>

#include "quor/core/text.h"
#include "quor/multimodal/exceptions/diagnostics.h"

namespace quor::multimodal::exceptions {

using core::Mapping;
using core::Value;

namespace {

constexpr MessageDefault UNSUPPORTED_DEFAULTS[] = {
    {"supported_inputs", "Check the operation's accepted inputs or select another operation."}};
constexpr MessageDefault INVALID_DEFAULTS[] = {
    {"valid_input",
     "Provide media bytes, a base64-encoded media file, or an accessible file path, HTTP URL, "
     "S3 URI, or Google Drive URL."}};

constexpr std::string_view MIME_REQUIRED =
    "mime_type must be a valid MIME type when reporting an unsupported media type.";
constexpr std::string_view INPUT_KIND_REQUIRED =
    "input_kind must be a supported input form when reporting an unsupported input.";
constexpr std::string_view NOTHING_REPORTED =
    "Provide mime_type or input_kind to identify the unsupported input.";
constexpr std::string_view NO_MEDIA_TYPES =
    "No supported media types are configured for this operation. Configure accepted media "
    "types or select another operation.";
constexpr std::string_view NO_INPUT_FORMS =
    "Check which input forms this operation accepts, or select another operation.";
constexpr std::string_view BAD_TRACK = "track must be 'audio' or 'video'.";

constexpr std::array<std::string_view, 7> SUPPORTED_INPUT_KINDS = {
    "base64", "bytes", "google_drive_url", "http_url", "path", "s3_uri", "url"};

bool is_mime_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

// One side of a MIME pattern: one or more MIME characters, or a lone "*".
bool is_pattern_side(std::string_view side) {
  if (side == "*") return true;
  return !side.empty() && std::all_of(side.begin(), side.end(), is_mime_char);
}

// (?:[a-z0-9!#$&^_.+-]+|\*)/(?:[a-z0-9!#$&^_.+-]+|\*)
bool is_mime_pattern(std::string_view text) {
  const auto slash = text.find('/');
  return slash != std::string_view::npos && is_pattern_side(text.substr(0, slash)) &&
         is_pattern_side(text.substr(slash + 1));
}

// Text before the first ";", stripped, lower-cased, cut to 127 characters.
std::string mime_core(std::string_view value) {
  value = value.substr(0, value.find(';'));
  return core::cp_slice(core::ascii_lower(core::py_strip(value)), 0, detail::MAX_MIME_TYPE_LENGTH);
}

std::vector<std::string> sorted_unique(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::string spaced(std::string kind) {
  std::replace(kind.begin(), kind.end(), '_', ' ');
  return kind;
}

std::string joined_spaced(const std::vector<std::string>& kinds) {
  std::vector<std::string> words;
  words.reserve(kinds.size());
  for (const auto& k : kinds) words.push_back(spaced(k));
  return core::join(words, ", ");
}

DebugInfo copy_or_empty(const std::optional<DebugInfo>& debug_info) {
  return debug_info ? *debug_info : DebugInfo{};
}

}  // namespace

namespace detail {

std::optional<std::string> _normalize_media_mime_type(std::string_view value) {
  std::string mime = mime_core(value);
  if (!is_mime_type(mime)) return std::nullopt;
  return mime;
}

std::vector<std::string> _normalize_supported_mime_types(const std::vector<std::string>& values) {
  std::vector<std::string> kept;
  const std::size_t n = std::min(values.size(), MAX_SUPPORTED_MIME_TYPES);
  for (std::size_t i = 0; i < n; ++i) {
    std::string mime = mime_core(values[i]);
    if (core::ends_with(mime, "/")) mime += '*';
    if (is_mime_pattern(mime)) kept.push_back(std::move(mime));
  }
  return sorted_unique(std::move(kept));
}

std::optional<std::string> _normalize_input_kind(std::string_view value) {
  std::string kind = core::ascii_lower(core::py_strip(value));
  std::replace(kind.begin(), kind.end(), ' ', '_');
  if (std::find(SUPPORTED_INPUT_KINDS.begin(), SUPPORTED_INPUT_KINDS.end(), kind) ==
      SUPPORTED_INPUT_KINDS.end()) {
    return std::nullopt;
  }
  return kind;
}

std::vector<std::string> _normalize_supported_input_kinds(const std::vector<std::string>& values) {
  std::vector<std::string> kept;
  const std::size_t n = std::min(values.size(), MAX_SUPPORTED_MIME_TYPES);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto kind = _normalize_input_kind(values[i])) kept.push_back(std::move(*kind));
  }
  return sorted_unique(std::move(kept));
}

}  // namespace detail

const ErrorDescriptor MediaInputUnsupportedError::DESCRIPTOR{
    "MediaInputUnsupportedError", "QUOR-MM-MEDIA-UNSUPPORTED-INPUT",
    "The input is valid, but this operation does not support {unsupported_input}. "
    "{supported_inputs}",
    UNSUPPORTED_DEFAULTS};

struct MediaInputUnsupportedError::Prepared {
  MultimodalErrorOptions base;
  std::vector<std::string> supported_mime_types;
  std::vector<std::string> supported_input_kinds;
};

MediaInputUnsupportedError::Prepared MediaInputUnsupportedError::prepare(
    MediaInputUnsupportedOptions o) {
  auto mimes = detail::_normalize_supported_mime_types(o.supported_mime_types);
  auto kinds = detail::_normalize_supported_input_kinds(o.supported_input_kinds);
  const auto mime = o.mime_type ? detail::_normalize_media_mime_type(*o.mime_type) : std::nullopt;
  const auto kind = o.input_kind ? detail::_normalize_input_kind(*o.input_kind) : std::nullopt;
  if (o.mime_type && !mime) throw core::ValueError(std::string(MIME_REQUIRED));
  if (o.input_kind && !kind) throw core::ValueError(std::string(INPUT_KIND_REQUIRED));
  if (!mime && !kind) throw core::ValueError(std::string(NOTHING_REPORTED));

  std::vector<std::string> unsupported;
  std::vector<std::string> guidance;
  DebugInfo debug = copy_or_empty(o.debug_info);
  if (mime) {
    unsupported.push_back("media type (MIME type " + *mime + ")");
    guidance.push_back(mimes.empty()
                           ? std::string(NO_MEDIA_TYPES)
                           : "Use one of these media types: " + core::join(mimes, ", ") + ".");
    debug.set("mime_type", *mime);
  }
  if (kind) {
    unsupported.push_back(spaced(*kind) + " input form");
    guidance.push_back(kinds.empty()
                           ? std::string(NO_INPUT_FORMS)
                           : "Use one of these input forms: " + joined_spaced(kinds) + ".");
    debug.set("input_kind", *kind);
  }
  MultimodalErrorOptions base{
      .debug_info = std::move(debug),
      .message_values = Mapping{{"unsupported_input", core::join(unsupported, " and ")},
                                {"supported_inputs", core::join(guidance, " ")}}};
  return {std::move(base), std::move(mimes), std::move(kinds)};
}

MediaInputUnsupportedError::MediaInputUnsupportedError(MediaInputUnsupportedOptions options)
    : MediaInputUnsupportedError(prepare(std::move(options))) {}

MediaInputUnsupportedError::MediaInputUnsupportedError(Prepared prepared)
    : MediaError(DESCRIPTOR, std::move(prepared.base)),
      supported_mime_types_(std::move(prepared.supported_mime_types)),
      supported_input_kinds_(std::move(prepared.supported_input_kinds)) {}

Mapping MediaInputUnsupportedError::to_safe_dict(SafeDictOptions options) const {
  Mapping out = MultimodalError::to_safe_dict(options);
  if (!supported_mime_types_.empty()) out.set("supported_mime_types", supported_mime_types_);
  if (!supported_input_kinds_.empty()) out.set("supported_input_kinds", supported_input_kinds_);
  return out;
}

const ErrorDescriptor MediaProfilingError::DESCRIPTOR{
    "MediaProfilingError",
    "QUOR-MM-MEDIA-PROFILE-FAILED",
    "We could not identify a media format from the supplied bytes. Provide the bytes of a "
    "supported media file or try a different file.",
    {}};

MediaProfilingError::MediaProfilingError(MultimodalErrorOptions options)
    : MediaError(DESCRIPTOR, std::move(options)) {}

const ErrorDescriptor MediaTrackMissingError::DESCRIPTOR{
    "MediaTrackMissingError",
    "QUOR-MM-MEDIA-TRACK-MISSING",
    "This media has no readable {track} track. Provide media with a readable {track} track or "
    "choose an operation that does not require one.",
    {}};

namespace {

MultimodalErrorOptions track_options(MediaTrackMissingOptions o) {
  const std::string& track = o.track;
  if (track != "audio" && track != "video") throw core::ValueError(std::string(BAD_TRACK));
  DebugInfo debug = copy_or_empty(o.debug_info);
  debug.set("modality", track);
  return {.debug_info = std::move(debug), .message_values = Mapping{{"track", track}}};
}

}  // namespace

MediaTrackMissingError::MediaTrackMissingError(MediaTrackMissingOptions options)
    : MediaError(DESCRIPTOR, track_options(std::move(options))) {}

const ErrorDescriptor MediaInputInvalidError::DESCRIPTOR{
    "MediaInputInvalidError", "QUOR-MM-MEDIA-INVALID-INPUT",
    "No media could be loaded from the supplied input. {valid_input}", INVALID_DEFAULTS};

MediaInputInvalidError::MediaInputInvalidError(MediaInputInvalidOptions options)
    : MediaError(DESCRIPTOR, {.debug_info = std::move(options.debug_info),
                              .message_values = Mapping{{"valid_input", options.valid_input}}}) {}

}  // namespace quor::multimodal::exceptions
