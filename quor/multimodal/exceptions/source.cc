#include "quor/multimodal/exceptions/source.h"

#include <algorithm>

#include "quor/core/http.h"
#include "quor/core/text.h"

namespace quor::multimodal::exceptions {

using core::Mapping;

namespace {

constexpr MessageDefault SOURCE_PATH_DEFAULTS[] = {{"source_path", "the media source"}};

// RFC 3986 scheme followed by "://".
bool has_url_scheme(std::string_view text) {
  const auto end = text.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  const auto scheme = text.substr(0, end);
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return is_alpha(scheme[0]) && std::all_of(scheme.begin(), scheme.end(), [&](char c) {
           return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
         });
}

MultimodalErrorOptions source_options(SourceErrorOptions o) {
  return {.debug_info = std::move(o.debug_info),
          .message_values = Mapping{{"source_path", detail::source_label(o.source_path)}}};
}

}  // namespace

namespace detail {

std::optional<std::string> source_label(const std::optional<std::string>& source_path) {
  if (!source_path) return std::nullopt;
  const std::string& text = *source_path;
  const std::string core_text = core::py_strip(text);
  if (!has_url_scheme(core_text)) return text;
  const std::string lead = text.substr(0, text.size() - core::py_lstrip(text).size());
  const std::string trail = text.substr(core::py_rstrip(text).size());
  return lead + core::redact_url(core_text) + trail;
}

}  // namespace detail

const ErrorDescriptor MediaSourceNotFoundError::DESCRIPTOR{
    "MediaSourceNotFoundError", "QUOR-MM-SOURCE-NOT-FOUND",
    "We could not find {source_path}. Check that it exists and is available to this application.",
    SOURCE_PATH_DEFAULTS};

MediaSourceNotFoundError::MediaSourceNotFoundError(SourceErrorOptions options)
    : MediaError(DESCRIPTOR, source_options(std::move(options))) {}

const ErrorDescriptor MediaSourceAccessDeniedError::DESCRIPTOR{
    "MediaSourceAccessDeniedError", "QUOR-MM-SOURCE-ACCESS-DENIED",
    "We could not access {source_path}. Check the application's permissions.",
    SOURCE_PATH_DEFAULTS};

MediaSourceAccessDeniedError::MediaSourceAccessDeniedError(SourceErrorOptions options)
    : MediaError(DESCRIPTOR, source_options(std::move(options))) {}

const ErrorDescriptor MediaSourceReadTimeoutError::DESCRIPTOR{
    "MediaSourceReadTimeoutError", "QUOR-MM-SOURCE-READ-TIMEOUT",
    "Reading {source_path} timed out. Retry later if repeating the read is safe.",
    SOURCE_PATH_DEFAULTS};

MediaSourceReadTimeoutError::MediaSourceReadTimeoutError(SourceErrorOptions options)
    : MediaError(DESCRIPTOR, source_options(std::move(options))) {}

const ErrorDescriptor MediaSourceReadError::DESCRIPTOR{
    "MediaSourceReadError", "QUOR-MM-SOURCE-READ-FAILED",
    "We could not read {source_path}. Check the source address, credentials, and connection, "
    "then try again.",
    SOURCE_PATH_DEFAULTS};

MediaSourceReadError::MediaSourceReadError(SourceErrorOptions options)
    : MediaError(DESCRIPTOR, source_options(std::move(options))) {}

}  // namespace quor::multimodal::exceptions
