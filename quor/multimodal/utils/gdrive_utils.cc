#define PCRE2_CODE_UNIT_WIDTH 8
#include "quor/multimodal/utils/gdrive_utils.h"

#include <pcre2.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quor/clients/google/service_account.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/logging.h"
#include "quor/core/task.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/source_utils.h"

namespace quor::multimodal::utils {
namespace {

const std::shared_ptr<core::Logger> logger =
    core::LoggerManager().get_logger("quor_multimodal.utils.gdrive_utils");

constexpr std::array<std::string_view, 4> kIdPatterns = {
    R"(https?://drive\.google\.com/file/d/([a-zA-Z0-9_-]+))",
    R"(https?://drive\.google\.com/open\?id=([a-zA-Z0-9_-]+))",
    R"(https?://drive\.google\.com/uc\?id=([a-zA-Z0-9_-]+))",
    R"(^([a-zA-Z0-9_-]{20,})$)",
};

constexpr std::array<std::string_view, 4> kSignInMarkers = {
    "Sign in",
    "To access this item, you need to sign in",
    "accounts.google.com/ServiceLogin",
    "gaia_loginform",
};

struct CodeDeleter {
  void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDeleter {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

const std::vector<Code>& compiled_patterns() {
  static const std::vector<Code> patterns = [] {
    std::vector<Code> out;
    for (std::string_view pattern : kIdPatterns) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      out.emplace_back(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                                     &offset, nullptr));
      if (!out.back()) throw core::RuntimeError("invalid Drive id pattern");
    }
    return out;
  }();
  return patterns;
}

std::string endpoint(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  std::string base = value != nullptr && *value != '\0' ? value : std::string(fallback);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Cookies the response sets, in the order it lists them: (name, value).
std::vector<std::pair<std::string, std::string>> set_cookies(const core::HttpResponse& response) {
  std::vector<std::pair<std::string, std::string>> cookies;
  for (const auto& [name, value] : response.headers) {
    if (core::ascii_lower(name) != "set-cookie") continue;
    const std::string_view pair = std::string_view(value).substr(0, value.find(';'));
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    cookies.emplace_back(core::py_strip(pair.substr(0, eq)), core::py_strip(pair.substr(eq + 1)));
  }
  return cookies;
}

// UTF-8 text of `data` with invalid sequences dropped.
std::string utf8_dropping_invalid(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  std::size_t i = 0;
  while (i < data.size()) {
    const auto c = static_cast<unsigned char>(data[i]);
    std::size_t length = 0;
    char32_t min = 0;
    if (c < 0x80) length = 1;
    else if ((c & 0xE0) == 0xC0) length = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000;
    bool valid = length != 0 && i + length <= data.size();
    char32_t cp = length == 1 ? c : (c & (0x7F >> length));
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(data[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (valid && length > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(data.substr(i, length));
      i += length;
    } else {
      ++i;
    }
  }
  return out;
}

core::HttpRequest drive_request(std::string url) {
  core::HttpRequest request;
  request.url = std::move(url);
  request.timeout_seconds = GDRIVE_REQUEST_TIMEOUT_SECONDS;
  request.max_body_bytes = max_download_bytes();
  return request;
}

// The URL stays out of the message: its query carries the source text.
[[noreturn]] void raise_http_error(const core::HttpResponse& response, std::string_view what) {
  throw core::OSError(fmt::format("HTTP {} from the {}", response.status, what));
}

std::size_t parse_size(std::string_view text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw core::ValueError(fmt::format("invalid size in the Drive answer: {}", core::py_repr(core::Value(text))));
  }
  return value;
}

// Total size from "bytes a-b/total" or "bytes */total".
std::size_t total_from_content_range(std::string_view content_range) {
  const auto slash = content_range.rfind('/');
  if (slash == std::string_view::npos) throw core::ValueError("invalid Content-Range in the Drive answer");
  return parse_size(content_range.substr(slash + 1));
}

}  // namespace

namespace detail {

std::optional<std::string> _extract_gdrive_file_id(const core::Value& gdrive_source) {
  if (gdrive_source.is_bytes()) throw core::TypeError("cannot use a string pattern on a bytes-like object");
  if (!gdrive_source.is_str()) {
    throw core::TypeError(fmt::format("expected string or bytes-like object, got '{}'", gdrive_source.type_name()));
  }
  const std::string& text = gdrive_source.as_str();
  for (const Code& code : compiled_patterns()) {
    std::unique_ptr<pcre2_match_data, MatchDeleter> match(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                               match.get(), nullptr);
    if (rc >= 2) {
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
      return text.substr(ovector[2], ovector[3] - ovector[2]);
    }
  }
  logger->debug("Could not extract Google Drive file ID from source: %s", loggable_source(text));
  return std::nullopt;
}

std::optional<core::Bytes> _download_gdrive_direct(const std::string& file_id) {
  try {
    core::HttpSession session;
    core::HttpRequest request = drive_request(endpoint("QUOR_GDRIVE_WEB_URL", GDRIVE_WEB_URL) + "/uc");
    request.query = {{"export", "download"}, {"id", file_id}};
    core::HttpResponse response = session.send(request);

    std::string token;
    for (const auto& [name, value] : set_cookies(response)) {
      if (core::starts_with(name, "download_warning")) {
        token = value;
        break;
      }
    }
    if (!token.empty()) {
      request.query.emplace_back("confirm", token);
      response = session.send(request);
    }
    if (response.status >= 400 && response.status <= 599) raise_http_error(response, "Drive download endpoint");

    core::Bytes content = std::move(response.body);
    const std::string text = utf8_dropping_invalid(content.view());
    for (std::string_view marker : kSignInMarkers) {
      if (text.find(marker) != std::string::npos) {
        logger->debug("Google Drive direct download response indicates sign-in required.");
        return std::nullopt;
      }
    }
    return content;
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger->debug("Failed direct download from Google Drive: %s", e.what());
    return std::nullopt;
  }
}

std::optional<core::Bytes> _download_gdrive_api(const std::string& file_id, std::size_t chunk_size) {
  std::string path = env("GCP_CREDENTIALS");
  if (path.empty()) path = env("GOOGLE_APPLICATION_CREDENTIALS");
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    logger->debug("No GCP credentials found for Google Drive API download");
    return std::nullopt;
  }
  try {
    if (chunk_size == 0) throw core::ValueError("chunk size must be positive");
    const auto account =
        clients::google::GoogleServiceAccount::from_file(path, {std::string(GDRIVE_READONLY_SCOPE)});
    const std::string token = core::syncify(account->access_token());

    core::HttpSession session;
    core::HttpRequest request = drive_request(endpoint("QUOR_GDRIVE_API_URL", GDRIVE_API_URL) + "/drive/v3/files/" +
                                              core::url_encode(file_id));
    request.query = {{"alt", "media"}};
    const std::size_t cap = max_download_bytes();
    std::string buffer;
    for (;;) {
      request.headers = {{"Authorization", "Bearer " + token},
                         {"Range", fmt::format("bytes={}-{}", buffer.size(), buffer.size() + chunk_size - 1)}};
      const core::HttpResponse response = session.send(request);
      if (response.status == 416) {
        // An empty file cannot satisfy any range.
        const auto range = response.header("Content-Range");
        if (range && total_from_content_range(*range) == 0) break;
        raise_http_error(response, "Drive API");
      }
      if (response.status != 200 && response.status != 206) raise_http_error(response, "Drive API");

      buffer.append(response.body.view());
      std::optional<std::size_t> total;
      if (const auto range = response.header("Content-Range")) {
        total = total_from_content_range(*range);
      } else if (const auto length = response.header("Content-Length")) {
        total = parse_size(*length);
      }
      if (total && *total > cap) {
        throw core::OSError(fmt::format("the file is larger than the download limit of {} bytes", cap));
      }
      if (!total || buffer.size() == *total) break;
      // A peer that sends nothing, or more than it announced, would otherwise keep the loop going.
      if (response.body.empty() || buffer.size() > *total) {
        throw core::OSError("the Drive API answered with an inconsistent byte range");
      }
    }
    return core::Bytes(std::move(buffer));
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger->debug("Failed to download from Google Drive using API: %s", e.what());
    return std::nullopt;
  }
}

}  // namespace detail

std::optional<core::Bytes> get_file_from_gdrive(const core::Value& gdrive_source) {
  const std::optional<std::string> file_id = detail::_extract_gdrive_file_id(gdrive_source);
  if (!file_id) return std::nullopt;
  std::optional<core::Bytes> content = detail::_download_gdrive_direct(*file_id);
  if (!content || content->empty()) content = detail::_download_gdrive_api(*file_id);
  return content;
}

}  // namespace quor::multimodal::utils
