#include "quor/multimodal/utils/source_utils.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"

namespace quor::multimodal::utils {
namespace {

const std::shared_ptr<core::Logger> logger =
    core::LoggerManager().get_logger("quor_multimodal.utils.source_utils");

bool is_http_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string scheme = core::ascii_lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = url.substr(sep + 3);
  return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

bool is_base64_like_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == '-' || c == '_' || c == '\n' || c == '\r' || c == ' ' ||
         c == '\t';
}

}  // namespace

std::size_t max_download_bytes() {
  const char* raw = std::getenv("QUOR_MAX_DOWNLOAD_BYTES");
  if (raw == nullptr || *raw == '\0') return DEFAULT_MAX_DOWNLOAD_BYTES;
  std::size_t value = 0;
  const std::string_view text(raw);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    return DEFAULT_MAX_DOWNLOAD_BYTES;
  }
  return value;
}

std::string loggable_source(std::string_view source, std::optional<std::size_t> limit) {
  constexpr std::size_t kPayloadLength = 64;
  if (core::starts_with(source, "data:")) {
    return fmt::format("<data URL of {} characters>", core::cp_length(source));
  }
  if (source.size() >= kPayloadLength &&
      std::all_of(source.begin(), source.end(), is_base64_like_char)) {
    return fmt::format("<base64-like text of {} characters>", source.size());
  }
  std::string shown = source.find("://") != std::string_view::npos ? core::redact_url(source)
                                                                   : std::string(source);
  if (limit && core::cp_length(shown) > *limit) shown = core::cp_slice(shown, 0, *limit);
  return shown;
}

core::Task<std::optional<core::Bytes>> get_file_from_url(std::string file_source, int timeout,
                                                         core::HttpSession* session) {
  std::unique_ptr<core::HttpSession> owned;
  std::optional<core::Bytes> result;
  std::exception_ptr error;
  try {
    logger->debug("Attempting to download file from URL: %s", loggable_source(file_source));
    if (!is_http_url(file_source)) {
      throw core::ValueError("URL must be an absolute http or https URL");
    }
    if (session == nullptr) {
      owned = std::make_unique<core::HttpSession>();
      session = owned.get();
    }
    core::HttpRequest request;
    request.url = file_source;
    request.timeout_seconds = timeout;
    request.max_body_bytes = max_download_bytes();
    core::HttpResponse response = co_await session->send_async(std::move(request));
    if (response.status == 200) {
      result = std::move(response.body);
    } else {
      logger->debug("Failed to download file with response status code: %s", response.status);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // The owned session is closed before anything is reported, on every path.
  owned.reset();
  if (error) {
    core::rethrow_if_cancelled(error);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      logger->debug("The provided image source is not a valid URL with error: %s", e.what());
    }
    co_return std::nullopt;
  }
  co_return result;
}

std::optional<core::Bytes> get_file_from_file_path(const std::string& source) {
  try {
    logger->debug("Attempting to read image file from file path: %s", loggable_source(source));
    // The path was just logged in its loggable form; the error must not repeat it raw.
    return core::read_file(source, core::PathInErrors::OMITTED);
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger->debug("The provided image source is not a valid image file path with error: %s",
                  e.what());
    return std::nullopt;
  }
}

std::string encode_file_to_base64(const core::Bytes& file_binary) {
  return core::base64_encode(file_binary.view());
}

}  // namespace quor::multimodal::utils
