// Media source resolution: turns any accepted media source (bytes, base64
// text, local path, HTTP(S) URL, S3 URL, Google Drive link or id) into bytes
// whose content-sniffed MIME type is allowed, plus the caption string helpers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::multimodal::utils {

inline constexpr std::array<std::string_view, 2> DEFAULT_ALLOWED_MIME_PREFIXES = {"image/", "video/"};

// Absent: DEFAULT_ALLOWED_MIME_PREFIXES. A list is used as given, even empty
// (allows nothing). A detected type matches an entry it begins with.
using MimeAllowList = std::optional<std::vector<std::string>>;

struct MediaBinary {
  core::Bytes media;
  std::optional<std::string> file_name;  // set by path, URL, S3 and Drive sources
};

// Resolves `media_source` (bytes, text, or any other value) in a fixed order:
// raw bytes, base64, then for text a local file, an HTTP(S) URL, an S3 URL and
// a Google Drive link or id; the first allowed content wins. Raises ValueError
// "Unsupported media format" when nothing qualifies; a source that is neither
// bytes nor text ends in the Drive fetcher's TypeError.
core::Task<MediaBinary> get_media_binary(core::Value media_source,
                                         MimeAllowList allowed_mime_types = std::nullopt);

// The decoded bytes of strict standard base64 (text or bytes) when their
// content is allowed, else absent. Never raises.
std::optional<core::Bytes> get_media_from_base64(const core::Value& media_source,
                                                 const MimeAllowList& allowed_mime_types = std::nullopt);

// Whether libmagic's MIME type of the content matches the allow-list. Never raises.
bool is_valid_binary_data(const core::Bytes& media_binary_data,
                          const MimeAllowList& allowed_mime_types = std::nullopt);

// Stripped, non-empty texts in first-occurrence order, without duplicates.
std::vector<std::string> get_unique_non_empty_strings(const std::optional<std::vector<std::string>>& texts);

// Stripped, non-empty texts joined by line feeds (absent entries skipped; duplicates kept).
std::string combine_strings(const std::optional<std::vector<std::string>>& texts);
std::string combine_strings(const std::optional<std::vector<std::optional<std::string>>>& texts);

namespace detail {

// First stage: the bytes themselves, or the decoded base64 content. Never raises.
std::optional<MediaBinary> _get_media_from_binary_or_base64(const core::Value& media_source,
                                                            const MimeAllowList& allowed_mime_types = std::nullopt);

// Second stage: file, URL, S3 and Drive fetchers in that order. Fetcher errors pass through.
core::Task<std::optional<MediaBinary>> _get_media_from_external_source(
    core::Value media_source, MimeAllowList allowed_mime_types = std::nullopt);

}  // namespace detail
}  // namespace quor::multimodal::utils
