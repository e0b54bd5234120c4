#include "quor/inference/lm_invoker/gemini_files.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/logging.h"
#include "quor/core/regex.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/invoker_transport.h"
#include "quor/inference/lm_invoker/google_lm_invoker.h"

namespace quor::inference {
namespace {

constexpr const char* kProvider = "Gemini";
constexpr double kFirstPollDelay = 0.1;
constexpr double kMaxPollDelay = 2.0;

std::shared_ptr<core::Logger> logger() {
  static const auto log = core::LoggerManager().get_logger("quor.inference.invoker");
  return log;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The name goes into request paths: only "files/" and a plain id.
bool is_valid_file_name(const std::string& name) {
  static const core::Regex pattern("files/[A-Za-z0-9_-]{1,128}");
  return pattern.full_match(name).has_value();
}

std::string shown(const std::string& text, const std::optional<std::string>& secret) {
  std::string out = mask_secrets(text, {secret.value_or("")});
  if (core::cp_length(out) > 80) out = core::cp_slice(out, 0, 80) + "...";
  return core::py_repr(core::Value(out));
}

GeminiFile parse_file(const core::Json& body, const std::string& fallback_mime,
                      const std::optional<std::string>& secret) {
  // The upload answer wraps the record in "file"; a GET answers it bare.
  const core::Json* record = &body;
  if (body.is_object() && body.contains("file")) record = &body["file"];
  if (!record->is_object()) throw BaseInvokerError("Gemini answered no file record");
  GeminiFile file;
  file.name = record->contains("name") && (*record)["name"].is_string() ? (*record)["name"].get<std::string>() : "";
  if (!is_valid_file_name(file.name))
    throw BaseInvokerError("Gemini answered an invalid file name " + shown(file.name, secret));
  if (record->contains("uri") && (*record)["uri"].is_string()) file.uri = (*record)["uri"].get<std::string>();
  if (file.uri.empty()) throw BaseInvokerError(fmt::format("Gemini answered no URI for {}", file.name));
  file.mime_type = record->contains("mimeType") && (*record)["mimeType"].is_string()
                       ? (*record)["mimeType"].get<std::string>()
                       : fallback_mime;
  file.state = record->contains("state") && (*record)["state"].is_string() ? (*record)["state"].get<std::string>()
                                                                          : "ACTIVE";
  if (record->contains("error") && (*record)["error"].is_object()) {
    const auto& error = (*record)["error"];
    if (error.contains("message") && error["message"].is_string())
      file.error = mask_secrets(error["message"].get<std::string>(), {secret.value_or("")});
  }
  return file;
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme = core::ascii_lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
  }
  // Names and IPv4 addresses only: no user info, escapes or IPv6 brackets.
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) return std::nullopt;
  long number = port.empty() ? (scheme == "https" ? 443 : 80) : std::stol(std::string(port));
  if (number < 1 || number > 65535) return std::nullopt;
  return fmt::format("{}://{}:{}", scheme, core::ascii_lower(host), number);
}

GeminiFilesApi::GeminiFilesApi(std::string base_url, std::optional<std::string> api_key, core::RetryConfig retry)
    : base_url_(std::move(base_url)), api_key_(std::move(api_key)), retry_(std::move(retry)) {}

namespace {

core::HttpRequest files_request(std::string method, std::string url, const std::optional<std::string>& api_key) {
  core::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (api_key) request.headers.emplace_back("x-goog-api-key", *api_key);
  return request;
}

}  // namespace

// g++ 12 misreads the frame allocator of Asio's awaitables in these two as a
// new/delete mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<GeminiFile> GeminiFilesApi::upload(core::Bytes data, std::string mime_type, std::string display_name) const {
  Invocation invocation{kProvider, api_key_.value_or(""), retry_, parse_google_error};
  core::HttpRequest start = files_request("POST", base_url_ + "/upload/v1beta/files", api_key_);
  start.headers.emplace_back("X-Goog-Upload-Protocol", "resumable");
  start.headers.emplace_back("X-Goog-Upload-Command", "start");
  start.headers.emplace_back("X-Goog-Upload-Header-Content-Length", std::to_string(data.size()));
  start.headers.emplace_back("X-Goog-Upload-Header-Content-Type", mime_type);
  start.headers.emplace_back("Content-Type", "application/json");
  core::Json metadata = {{"file", {{"display_name", display_name}}}};
  start.body = core::Bytes(metadata.dump());
  core::HttpResponse started = co_await send_with_retries(std::move(start), invocation);

  std::string upload_url = core::py_strip(started.header("X-Goog-Upload-URL").value_or(""));
  if (upload_url.empty())
    throw BaseInvokerError(fmt::format("Gemini answered no upload URL for {}", core::py_repr(core::Value(display_name))));
  auto origin = url_origin(upload_url);
  if (!origin || origin != url_origin(base_url_))
    throw BaseInvokerError(fmt::format("Gemini named an upload URL off its own origin ({}); {} is not sent there",
                                       shown(core::redact_url(upload_url), api_key_),
                                       core::py_repr(core::Value(display_name))));

  core::HttpRequest put = files_request("POST", std::move(upload_url), api_key_);
  put.headers.emplace_back("X-Goog-Upload-Command", "upload, finalize");
  put.headers.emplace_back("X-Goog-Upload-Offset", "0");
  put.headers.emplace_back("Content-Type", mime_type);
  put.body = std::move(data);
  core::HttpResponse finished = co_await send_with_retries(std::move(put), invocation);
  co_return parse_file(parse_json_body(finished, kProvider), mime_type, api_key_);
}

core::Task<GeminiFile> GeminiFilesApi::wait_until_active(GeminiFile file) const {
  Invocation invocation{kProvider, api_key_.value_or(""), retry_, parse_google_error};
  const double budget = retry_.timeout.value_or(GEMINI_FILE_PROCESSING_WAIT_CAP);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(budget);
  double pause = kFirstPollDelay;
  while (file.state == "PROCESSING") {
    auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      throw APITimeoutError(fmt::format("Gemini file {} was still being processed after {} s", file.name,
                                        core::py_float_repr(budget)));
    std::chrono::duration<double> wait(std::min(pause, left.count()));
    co_await core::sleep(wait);
    pause = std::min(pause * 2, kMaxPollDelay);
    core::HttpRequest poll = files_request("GET", base_url_ + "/v1beta/" + file.name, api_key_);
    core::HttpResponse response = co_await send_with_retries(std::move(poll), invocation);
    GeminiFile polled = parse_file(parse_json_body(response, kProvider), file.mime_type, api_key_);
    // The file to reference and delete stays the one uploaded.
    polled.name = file.name;
    file = std::move(polled);
  }
  if (file.state == "FAILED")
    throw ProviderInvalidArgsError(fmt::format("Gemini could not process file {}{}", file.name,
                                               file.error.empty() ? std::string() : ": " + file.error));
  if (file.state != "ACTIVE")
    throw BaseInvokerError(fmt::format("Gemini file {} is in an unexpected state {}", file.name,
                                       shown(file.state, api_key_)));
  co_return file;
}

#pragma GCC diagnostic pop

core::Task<void> GeminiFilesApi::remove(std::string name) const {
  if (!is_valid_file_name(name)) {
    logger()->warning("Not deleting Gemini file %s: not a file name", shown(name, api_key_));
    co_return;
  }
  Invocation invocation{kProvider, api_key_.value_or(""), retry_, parse_google_error};
  core::HttpRequest request = files_request("DELETE", base_url_ + "/v1beta/" + name, api_key_);
  std::string failure;
  try {
    co_await send_with_retries(std::move(request), invocation);
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    failure = mask_secrets(e.what(), {api_key_.value_or("")});
  }
  if (!failure.empty()) logger()->warning("Could not delete Gemini file %s: %s", name, failure);
}

}  // namespace quor::inference
