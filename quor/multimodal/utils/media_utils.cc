#include "quor/multimodal/utils/media_utils.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/mime.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/gdrive_utils.h"
#include "quor/multimodal/utils/s3_utils.h"
#include "quor/multimodal/utils/source_utils.h"
#include "quor/multimodal/utils/url_parts.h"

namespace quor::multimodal::utils {
namespace {

constexpr std::size_t kFirstLogLineLimit = 512;
constexpr const char* kUnsupported = "Unsupported media format";

const std::shared_ptr<core::Logger> logger =
    core::LoggerManager().get_logger("quor_multimodal.utils.media_utils");

std::vector<std::string> effective_allow_list(const MimeAllowList& allowed) {
  if (allowed) return *allowed;
  return {DEFAULT_ALLOWED_MIME_PREFIXES.begin(), DEFAULT_ALLOWED_MIME_PREFIXES.end()};
}

// What a log line shows of a source: text through loggable_source, bytes as
// their length only, other values in their printable form.
std::string describe_source(const core::Value& source, std::optional<std::size_t> limit) {
  if (source.is_str()) return loggable_source(source.as_str(), limit);
  if (source.is_bytes()) return fmt::format("<bytes of length {}>", source.as_bytes().size());
  return core::py_repr(source);
}

std::optional<core::Bytes> accepted(std::optional<core::Bytes> fetched, const MimeAllowList& allowed) {
  if (fetched && !fetched->empty() && is_valid_binary_data(*fetched, allowed)) return fetched;
  return std::nullopt;
}

std::string file_path_name(const std::string& source) { return last_path_segment(source); }

std::string s3_key_name(const std::string& source) {
  std::string path = split_url(source).path;
  path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size()
                                                                  : path.find_first_not_of('/'));
  return last_path_segment(path);
}

template <class Text>
std::string combine(const std::optional<std::vector<Text>>& texts) {
  std::string out;
  if (!texts) return out;
  bool first = true;
  for (const auto& entry : *texts) {
    std::string stripped;
    if constexpr (std::is_same_v<Text, std::string>) {
      stripped = core::py_strip(entry);
    } else {
      if (!entry || entry->empty()) continue;
      stripped = core::py_strip(*entry);
    }
    if (stripped.empty()) continue;
    if (!first) out.push_back('\n');
    out += stripped;
    first = false;
  }
  return out;
}

}  // namespace

bool is_valid_binary_data(const core::Bytes& media_binary_data, const MimeAllowList& allowed_mime_types) {
  try {
    const std::string mime_type = core::detect_mime_type(media_binary_data);
    const std::vector<std::string> effective = effective_allow_list(allowed_mime_types);
    for (const std::string& entry : effective) {
      if (core::starts_with(mime_type, entry)) return true;
    }
    throw core::ValueError(fmt::format("Invalid file type. Detected MIME type: {}. Allowed: {}", mime_type,
                                       core::py_repr(core::Value(effective))));
  } catch (const std::exception& e) {
    logger->debug("The provided binary data is not a valid media file with error: %s", e.what());
    return false;
  }
}

std::optional<core::Bytes> get_media_from_base64(const core::Value& media_source,
                                                 const MimeAllowList& allowed_mime_types) {
  try {
    logger->debug("Attempting to decode base64 encoded media string");
    std::string decoded;
    if (media_source.is_str()) {
      const std::string& text = media_source.as_str();
      if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
        throw core::ValueError("string argument should contain only ASCII characters");
      }
      decoded = core::base64_decode(text);
    } else if (media_source.is_bytes()) {
      decoded = core::base64_decode(media_source.as_bytes().view());
    } else {
      throw core::TypeError(fmt::format("argument should be a bytes-like object or ASCII string, not '{}'",
                                        media_source.type_name()));
    }
    core::Bytes media(std::move(decoded));
    if (is_valid_binary_data(media, allowed_mime_types)) return media;
    return std::nullopt;
  } catch (const std::exception& e) {
    logger->debug("The provided source is not a valid base64 encoded media string with error: %s", e.what());
    return std::nullopt;
  }
}

namespace detail {

std::optional<MediaBinary> _get_media_from_binary_or_base64(const core::Value& media_source,
                                                            const MimeAllowList& allowed_mime_types) {
  if (media_source.is_bytes() && is_valid_binary_data(media_source.as_bytes(), allowed_mime_types)) {
    logger->debug("Media source is valid binary data");
    return MediaBinary{media_source.as_bytes(), std::nullopt};
  }
  std::optional<core::Bytes> decoded = get_media_from_base64(media_source, allowed_mime_types);
  if (decoded && !decoded->empty()) {
    logger->debug("Media source is a valid base64 encoded media string");
    return MediaBinary{std::move(*decoded), std::nullopt};
  }
  return std::nullopt;
}

core::Task<std::optional<MediaBinary>> _get_media_from_external_source(core::Value media_source,
                                                                       MimeAllowList allowed_mime_types) {
  // The fetchers read text; any other value can only reach the Drive step,
  // whose id matching refuses it with a TypeError.
  if (media_source.is_str()) {
    const std::string& source = media_source.as_str();
    // Blocking reads and checks run on the worker pool so the caller's loop keeps running.
    if (auto media = co_await core::asyncify(
            [&] { return accepted(get_file_from_file_path(source), allowed_mime_types); })) {
      logger->debug("Media source is a valid file path: %s", loggable_source(source));
      co_return MediaBinary{std::move(*media), file_path_name(source)};
    }
    if (auto media = accepted(co_await get_file_from_url(source), allowed_mime_types)) {
      logger->debug("Media source is a valid URL: %s", loggable_source(source));
      co_return MediaBinary{std::move(*media), last_path_segment(parse_url(source).path)};
    }
    if (auto media = co_await core::asyncify(
            [&] { return accepted(get_file_from_s3(source), allowed_mime_types); })) {
      logger->debug("Media source is a valid S3 URL: %s", loggable_source(source));
      co_return MediaBinary{std::move(*media), s3_key_name(source)};
    }
  }
  if (auto media = co_await core::asyncify(
          [&] { return accepted(get_file_from_gdrive(media_source), allowed_mime_types); })) {
    const std::string& source = media_source.as_str();
    logger->debug("Media source is a valid Google Drive URL: %s", loggable_source(source));
    co_return MediaBinary{std::move(*media), last_path_segment(parse_url(source).path)};
  }
  co_return std::nullopt;
}

}  // namespace detail

core::Task<MediaBinary> get_media_binary(core::Value media_source, MimeAllowList allowed_mime_types) {
  logger->debug("Getting media binary data from source: %s", describe_source(media_source, kFirstLogLineLimit));
  if (auto media = detail::_get_media_from_binary_or_base64(media_source, allowed_mime_types)) {
    co_return std::move(*media);
  }
  if (media_source.is_bytes()) {
    logger->debug("Failed to get media binary data from raw bytes source");
    throw core::ValueError(kUnsupported);
  }
  if (auto media = co_await detail::_get_media_from_external_source(media_source, allowed_mime_types)) {
    co_return std::move(*media);
  }
  logger->debug("Failed to get media binary data from source: %s", describe_source(media_source, std::nullopt));
  throw core::ValueError(kUnsupported);
}

std::vector<std::string> get_unique_non_empty_strings(const std::optional<std::vector<std::string>>& texts) {
  std::vector<std::string> kept;
  if (!texts) return kept;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : *texts) {
    std::string stripped = core::py_strip(entry);
    if (stripped.empty() || !seen.insert(stripped).second) continue;
    kept.push_back(std::move(stripped));
  }
  return kept;
}

std::string combine_strings(const std::optional<std::vector<std::string>>& texts) { return combine(texts); }

std::string combine_strings(const std::optional<std::vector<std::optional<std::string>>>& texts) {
  return combine(texts);
}

}  // namespace quor::multimodal::utils
