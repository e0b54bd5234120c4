// The two simplest readers of a media source text: a local file and an HTTP(S)
// download. Neither judges the content; both report any failure as absent and
// write the cause to the module log at DEBUG.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/bytes.h"
#include "quor/core/http.h"
#include "quor/core/task.h"

namespace quor::multimodal::utils {

inline constexpr int DEFAULT_DOWNLOAD_TIMEOUT = 30;
inline constexpr std::size_t DEFAULT_MAX_DOWNLOAD_BYTES = std::size_t{2} << 30;  // 2 GiB

// Largest body any media download accepts: QUOR_MAX_DOWNLOAD_BYTES (a byte
// count) when set to a positive integer, else DEFAULT_MAX_DOWNLOAD_BYTES.
std::size_t max_download_bytes();

// GET `file_source` (absolute http or https URL only; no scheme is guessed);
// the body when the final status is 200, else absent. `timeout` bounds the
// whole exchange in seconds. A given `session` is used and left open; without
// one the call uses a session of its own and closes it before returning.
// Only cancellation propagates.
core::Task<std::optional<core::Bytes>> get_file_from_url(std::string file_source,
                                                         int timeout = DEFAULT_DOWNLOAD_TIMEOUT,
                                                         core::HttpSession* session = nullptr);

// The whole content of the regular file at `source`, or absent. Blocking.
std::optional<core::Bytes> get_file_from_file_path(const std::string& source);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string encode_file_to_base64(const core::Bytes& file_binary);

// How a source text appears in log lines: a URL without user info or secret
// query values; a base64-like payload or data URL as its kind and length only;
// anything else as given. `limit` cuts the shown text to that many characters.
std::string loggable_source(std::string_view source, std::optional<std::size_t> limit = std::nullopt);

}  // namespace quor::multimodal::utils
