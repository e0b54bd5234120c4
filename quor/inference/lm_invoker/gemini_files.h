// The Gemini Files API, for media too large to travel inline in a request: a
// resumable upload sent in one piece, a wait while Gemini processes the file,
// and its removal. Every request goes through send_with_retries; the API key
// is only ever sent to the base URL's scheme, host and port.
#pragma once

#include <optional>
#include <string>

#include "quor/core/bytes.h"
#include "quor/core/retry.h"
#include "quor/core/task.h"

namespace quor::inference {

// Longest wait for a file to be processed when the retry setting has no time-out.
inline constexpr double GEMINI_FILE_PROCESSING_WAIT_CAP = 600.0;

struct GeminiFile {
  std::string name;       // "files/<id>"
  std::string uri;        // what a fileData part references
  std::string mime_type;
  std::string state;      // "PROCESSING", "ACTIVE" or "FAILED"
  std::string error;      // Gemini's reason when it FAILED, if it gave one
};

class GeminiFilesApi {
 public:
  // `base_url` without trailing '/'. Touches no network.
  GeminiFilesApi(std::string base_url, std::optional<std::string> api_key, core::RetryConfig retry);

  // Starts an upload at <base>/upload/v1beta/files, then sends `data` to the
  // upload URL of the answer and finalises it. An answer without an upload
  // URL, an upload URL on another origin than the base URL, or a file record
  // whose name is not "files/<id>" is a BaseInvokerError; nothing more is sent.
  core::Task<GeminiFile> upload(core::Bytes data, std::string mime_type, std::string display_name) const;

  // Polls <base>/v1beta/<name> with a short, growing pause while the file is
  // PROCESSING, for at most the retry setting's time-out (or
  // GEMINI_FILE_PROCESSING_WAIT_CAP). FAILED is a ProviderInvalidArgsError,
  // running out of time an APITimeoutError.
  core::Task<GeminiFile> wait_until_active(GeminiFile file) const;

  // DELETE <base>/v1beta/<name>, best effort: a failure is logged at warning
  // (without the key) and never raised.
  core::Task<void> remove(std::string name) const;

 private:
  std::string base_url_;
  std::optional<std::string> api_key_;
  core::RetryConfig retry_;
};

// The origin "<scheme>://<host>:<port>" of an http(s) URL (host lower-cased,
// the scheme's default port filled in); nullopt for a URL with user info,
// unusual host characters or anything else this code does not read the way
// an HTTP client would.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace quor::inference
