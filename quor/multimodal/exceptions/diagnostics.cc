#include "quor/multimodal/exceptions/diagnostics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "quor/core/text.h"

namespace quor::multimodal::exceptions {

using core::Mapping;
using core::Value;

namespace {

struct AllowList {
  std::string_view key;
  std::span<const std::string_view> values;
};

constexpr std::string_view OPERATIONS[] = {"media_toolkit.build",
                                           "media_toolkit.process",
                                           "media_toolkit.process_batch",
                                           "modality_converter.convert",
                                           "modality_converter.from_preset",
                                           "modality_transformer.transform",
                                           "resolve_media_input",
                                           "unknown"};
constexpr std::string_view STAGES[] = {"source_read", "sniff",   "validate",      "probe",
                                       "decode",      "process", "provider_call", "configure",
                                       "route",       "result",  "unknown"};
constexpr std::string_view MODALITIES[] = {"image", "audio", "video", "mixed", "unknown"};
constexpr std::string_view SOURCE_KINDS[] = {"attachment", "attachment_batch", "bytes", "string",
                                             "other",      "unknown"};
constexpr std::string_view BACKENDS[] = {"ffmpeg", "gstreamer"};
constexpr std::string_view MIME_TYPE_SOURCES[] = {"declared", "detected"};
constexpr std::string_view INPUT_KINDS[] = {
    "path", "url", "http_url", "base64", "bytes", "google_drive_url", "s3_uri"};

// The four required keys, in output order; each falls back to "unknown".
constexpr std::array<AllowList, 4> REQUIRED_CONTEXT = {{
    {"operation", OPERATIONS},
    {"stage", STAGES},
    {"modality", MODALITIES},
    {"source_kind", SOURCE_KINDS},
}};
// Optional keys checked against a list, in output order.
constexpr std::array<AllowList, 2> OPTIONAL_CONTEXT = {{
    {"backend", BACKENDS},
    {"input_kind", INPUT_KINDS},
}};
constexpr std::string_view LABEL_KEYS[] = {"component", "parameter"};
constexpr std::string_view UNKNOWN = "unknown";

struct IntBound {
  std::string_view key;
  std::int64_t max;
};
constexpr IntBound POSITIVE_INT_FIELDS[] = {
    {"width", detail::MAX_MEDIA_DIMENSION},
    {"height", detail::MAX_MEDIA_DIMENSION},
    {"sample_rate_hz", detail::MAX_MEDIA_SAMPLE_RATE_HZ},
    {"channels", detail::MAX_MEDIA_CHANNELS},
};
struct FloatBound {
  std::string_view key;
  double max;
};
constexpr FloatBound POSITIVE_NUMBER_FIELDS[] = {
    {"duration_seconds", detail::MAX_MEDIA_DURATION_SECONDS},
    {"fps", detail::MAX_MEDIA_FRAME_RATE_FPS},
};
constexpr std::string_view IDENTIFIER_FIELDS[] = {"video_codec", "audio_codec", "container_format"};

// Null for an absent key as for a present null.
const Value& lookup(const Mapping& values, std::string_view key) {
  static const Value none;
  const Value* v = values.find(key);
  return v ? *v : none;
}

bool allowed(const Value& v, std::span<const std::string_view> values) {
  return v.is_str() && std::find(values.begin(), values.end(), v.as_str()) != values.end();
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

bool is_mime_char(char c) {
  return is_lower_alnum(c) || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

bool all_of(std::string_view text, bool (*pred)(char)) {
  return std::all_of(text.begin(), text.end(), pred);
}

bool is_size(const Value& v) {
  return v.is_int() && v.as_int() >= 0 && v.as_int() <= detail::MAX_PROFILE_SIZE_BYTES;
}

// mime_type and, only with it, mime_type_source.
void put_mime(Mapping& out, const Mapping& values) {
  auto mime = detail::_safe_mime_type(lookup(values, "mime_type"));
  if (!mime) return;
  out.set("mime_type", std::move(*mime));
  const Value& source = lookup(values, "mime_type_source");
  if (allowed(source, MIME_TYPE_SOURCES)) out.set("mime_type_source", source);
}

void append(Mapping& out, const Mapping& more) {
  for (const auto& [key, value] : more) out.set(key, value);
}

}  // namespace

namespace detail {

bool is_error_type(std::string_view text) {
  if (text.empty() || text.size() > MAX_ERROR_TYPE_LENGTH) return false;
  if (!is_alpha(text[0]) && text[0] != '_') return false;
  return all_of(text.substr(1), [](char c) { return is_alnum(c) || c == '_' || c == '.'; });
}

bool is_mime_type(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const auto type = text.substr(0, slash);
  const auto subtype = text.substr(slash + 1);
  return !type.empty() && !subtype.empty() && all_of(type, is_mime_char) &&
         all_of(subtype, is_mime_char);
}

bool is_media_identifier(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return all_of(text,
                [](char c) { return is_alnum(c) || c == '_' || c == '.' || c == ',' || c == '-'; });
}

bool is_context_label(std::string_view text) {
  if (text.empty() || text.size() > 80 || !is_alpha(text[0])) return false;
  return all_of(text.substr(1),
                [](char c) { return is_alnum(c) || c == ' ' || c == '_' || c == '.' || c == '-'; });
}

std::optional<std::string> _safe_mime_type(const Value& value) {
  if (!value.is_str()) return std::nullopt;
  std::string_view text = value.as_str();
  text = text.substr(0, text.find(';'));
  std::string normalised = core::ascii_lower(core::py_strip(text));
  // Every accepted character is ASCII, so bytes and characters agree here.
  if (normalised.size() > MAX_MIME_TYPE_LENGTH || !is_mime_type(normalised)) return std::nullopt;
  return normalised;
}

Mapping _safe_rich_media_fields(const Mapping& values) {
  Mapping out;
  for (const auto& [key, max] : POSITIVE_INT_FIELDS) {
    const Value& v = lookup(values, key);
    if (v.is_int() && v.as_int() > 0 && v.as_int() <= max) out.set(std::string(key), v);
  }
  for (const auto& [key, max] : POSITIVE_NUMBER_FIELDS) {
    const Value& v = lookup(values, key);
    if (!v.is_number()) continue;
    // Every int64 is representable well enough to compare with these bounds.
    const double d = v.as_float();
    if (std::isfinite(d) && d > 0 && d <= max) out.set(std::string(key), d);
  }
  for (std::string_view key : IDENTIFIER_FIELDS) {
    const Value& v = lookup(values, key);
    if (v.is_str() && is_media_identifier(v.as_str())) out.set(std::string(key), v);
  }
  return out;
}

Mapping _safe_media_profiles(const Value& value, const Value& truncated) {
  if (!value.is_list()) return {};
  const auto& items = value.as_list();
  const std::size_t examined = std::min(items.size(), MAX_MEDIA_PROFILES);
  core::List kept;
  for (std::size_t i = 0; i < examined; ++i) {
    if (!items[i].is_mapping()) continue;
    const Mapping& item = items[i].as_mapping();
    Mapping entry;
    const Value& index = lookup(item, "item_index");
    if (index.is_int() && index.as_int() >= 0 && index.as_int() <= MAX_MEDIA_PROFILE_INDEX) {
      entry.set("item_index", index);
    }
    put_mime(entry, item);
    const Value& modality = lookup(item, "modality");
    if (allowed(modality, MODALITIES)) entry.set("modality", modality);
    const Value& size = lookup(item, "size_bytes");
    if (is_size(size)) entry.set("size_bytes", size);
    append(entry, _safe_rich_media_fields(item));
    if (!entry.empty()) kept.emplace_back(std::move(entry));
  }
  if (kept.empty()) return {};
  const bool was_truncated =
      items.size() > MAX_MEDIA_PROFILES || (truncated.is_bool() && truncated.as_bool());
  Mapping out;
  out.set("media_profiles", std::move(kept));
  out.set("media_profiles_truncated", was_truncated);
  return out;
}

}  // namespace detail

bool is_http_status(const Value& value) {
  return value.is_int() && value.as_int() >= detail::HTTP_STATUS_MIN &&
         value.as_int() <= detail::HTTP_STATUS_MAX;
}

DebugInfo safe_debug_info(std::string_view error_class_name, const DebugInfo& provided,
                          std::string_view safe_message) {
  const Value& supplied_type = lookup(provided, "error_type");
  const std::string error_type =
      supplied_type.is_str() && detail::is_error_type(supplied_type.as_str())
          ? supplied_type.as_str()
          : std::string(error_class_name);

  DebugInfo out;
  out.set("class_name", std::string(error_class_name));
  out.set("error_type", core::cp_slice(error_type, 0, detail::MAX_ERROR_TYPE_LENGTH));
  out.set("original_message", error_type == error_class_name
                                  ? std::string(safe_message)
                                  : std::string(detail::LOWER_LEVEL_MESSAGE_OMITTED));
  for (const auto& [key, values] : REQUIRED_CONTEXT) {
    const Value& v = lookup(provided, key);
    out.set(std::string(key), allowed(v, values) ? v : Value(UNKNOWN));
  }
  for (const auto& [key, values] : OPTIONAL_CONTEXT) {
    const Value& v = lookup(provided, key);
    if (allowed(v, values)) out.set(std::string(key), v);
  }
  for (std::string_view key : LABEL_KEYS) {
    const Value& v = lookup(provided, key);
    if (v.is_str() && detail::is_context_label(v.as_str())) out.set(std::string(key), v);
  }
  put_mime(out, provided);
  if (const Value& size = lookup(provided, "size_bytes"); is_size(size))
    out.set("size_bytes", size);
  if (const Value& status = lookup(provided, "status_code"); is_http_status(status)) {
    out.set("status_code", status);
  }
  append(out, detail::_safe_rich_media_fields(provided));
  append(out, detail::_safe_media_profiles(lookup(provided, "media_profiles"),
                                           lookup(provided, "media_profiles_truncated")));
  return out;
}

DebugInfo safe_debug_info(std::string_view error_class_name, const Value& supplied,
                          std::string_view safe_message) {
  static const DebugInfo empty;
  return safe_debug_info(error_class_name, supplied.is_mapping() ? supplied.as_mapping() : empty,
                         safe_message);
}

void add_multimodal_debug_context(core::BaseError& error, const Mapping& context) {
  DebugInfo working = error.debug_info;
  const std::string class_name = core::exception_type_name(error);
  const DebugInfo sanitised = safe_debug_info(class_name, context, class_name);
  for (const auto& entry : context) {
    if (const Value* v = sanitised.find(entry.first)) working.set(entry.first, *v);
  }
  error.debug_info = std::move(working);
}

}  // namespace quor::multimodal::exceptions
