// HTTP(S) client over libcurl, blocking and asynchronous. Only http and https
// are spoken (redirects too), TLS is verified, and redirects, total time and
// body size are bounded. Failures raise TimeoutError or OSError whose message
// shows the URL through redact_url.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/task.h"

namespace quor::core {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FormPart {
  std::string name{};
  Bytes data{};
  std::optional<std::string> filename{};      // set: sent as a file part
  std::optional<std::string> content_type{};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  // Appended to the URL in this order, percent-encoded.
  std::vector<std::pair<std::string, std::string>> query{};
  Bytes body{};
  std::vector<FormPart> form{};   // non-empty: multipart/form-data body
  double timeout_seconds = 30.0;  // total time of the transfer; 0: no limit
  bool follow_redirects = true;
  long max_redirects = 10;
  std::size_t max_body_bytes = std::size_t{2} << 30;  // 2 GiB
  std::optional<std::string> proxy{};
  // Send the URL's path exactly as given, "." and ".." segments included (as
  // a request signed over its literal path must be).
  bool path_as_is = false;
};

struct HttpResponse {
  long status = 0;
  Headers headers{};     // of the final response; names as sent
  Bytes body{};
  std::string url{};     // final URL after redirects
  // First header of that name, case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

// Keeps cookies between requests, like a browser session.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  HttpResponse send(const HttpRequest& request);
  // The session must outlive the task. Build the request as a named variable
  // before co_await: g++ 12 miscompiles an aggregate temporary written inside
  // a co_await expression.
  Task<HttpResponse> send_async(HttpRequest request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request with no shared cookies. The asynchronous forms (here and on a
// session) run the transfer on the awaiting coroutine's executor, with no
// thread of their own; cancelling the await stops it with CancelledError. A
// blocking send inside an asyncify job stops likewise when the job's stop
// token is set (current_stop_token()).
HttpResponse http_send(const HttpRequest& request);
Task<HttpResponse> http_send_async(HttpRequest request);

std::string url_encode(std::string_view text);
// Form-style decoding: "%XX" escapes and "+" as a space; malformed escapes stay as written.
std::string url_decode(std::string_view text);
// "%XX" escapes only ("+" stays), as in a URL's user info.
std::string percent_decode(std::string_view text);

// Removes user name and password and masks the values of sensitive query
// parameters (signature, token, key, credential, secret, password, ...).
std::string redact_url(std::string_view url);
// Free text (a program's error line, say) with every "scheme://..." run in it
// passed through redact_url.
std::string redact_urls_in(std::string_view text);

}  // namespace quor::core
