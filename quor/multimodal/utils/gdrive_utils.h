// Downloads a Google Drive file named by a Drive link or a bare file id: first
// anonymously from the web download endpoint (with the confirm-cookie step),
// then through Drive API v3 as the service account whose key file
// GCP_CREDENTIALS or GOOGLE_APPLICATION_CREDENTIALS names.
//
// Endpoints: QUOR_GDRIVE_WEB_URL (default GDRIVE_WEB_URL) and
// QUOR_GDRIVE_API_URL (default GDRIVE_API_URL) point them elsewhere; the
// token endpoint is the key file's token_uri.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/bytes.h"
#include "quor/core/value.h"

namespace quor::multimodal::utils {

inline constexpr std::string_view GDRIVE_WEB_URL = "https://drive.google.com";
inline constexpr std::string_view GDRIVE_API_URL = "https://www.googleapis.com";
inline constexpr std::string_view GDRIVE_READONLY_SCOPE = "https://www.googleapis.com/auth/drive.readonly";
inline constexpr double GDRIVE_REQUEST_TIMEOUT_SECONDS = 60.0;
inline constexpr std::size_t GDRIVE_DEFAULT_CHUNK_SIZE = std::size_t{100} << 20;

// The file's bytes, or absent when no id can be taken from the source or both
// ways fail. TypeError when `gdrive_source` is not text (bytes included). Blocking.
std::optional<core::Bytes> get_file_from_gdrive(const core::Value& gdrive_source);

namespace detail {

// The id from a file, open or download link, or a bare id of 20+ id characters.
// TypeError when the source is not text.
std::optional<std::string> _extract_gdrive_file_id(const core::Value& gdrive_source);

// Anonymous download; absent on any failure or a sign-in page.
std::optional<core::Bytes> _download_gdrive_direct(const std::string& file_id);

// Service-account download in ranged chunks of `chunk_size` bytes; absent on any failure.
std::optional<core::Bytes> _download_gdrive_api(const std::string& file_id,
                                                std::size_t chunk_size = GDRIVE_DEFAULT_CHUNK_SIZE);

}  // namespace detail
}  // namespace quor::multimodal::utils
