#include "quor/core/http.h"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>
#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include "quor/core/byte_buffer.h"
#include "quor/core/exceptions.h"
#include "quor/core/http_async.h"
#include "quor/core/http_transfer.h"
#include "quor/core/redact.h"
#include "quor/core/regex.h"
#include "quor/core/text.h"

namespace quor::core {
namespace {

constexpr const char* kProtocols = "http,https";
constexpr const char* kUserAgent = "quor_multimodal";
constexpr long kReceiveBufferSize = 512L * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw OSError("libcurl could not be initialised");
  });
}

template <class T, void (*Free)(T*)>
struct CurlDeleter {
  void operator()(T* p) const noexcept { Free(p); }
};
using EasyPtr = std::unique_ptr<CURL, CurlDeleter<CURL, curl_easy_cleanup>>;
using MimePtr = std::unique_ptr<curl_mime, CurlDeleter<curl_mime, curl_mime_free>>;
using SlistPtr = std::unique_ptr<curl_slist, CurlDeleter<curl_slist, curl_slist_free_all>>;
void share_cleanup(CURLSH* share) noexcept { curl_share_cleanup(share); }
using SharePtr = std::unique_ptr<CURLSH, CurlDeleter<CURLSH, share_cleanup>>;

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The scheme of an absolute URL, lower-cased; empty when there is none.
std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return lower(url.substr(0, colon));
}

bool is_sensitive_name(std::string_view encoded_name) {
  static constexpr std::array<std::string_view, 9> kWords = {
      "signature", "sig", "token", "key", "credential", "secret", "password", "auth", "session"};
  std::string name = lower(url_decode(encoded_name));
  for (auto word : kWords)
    if (name.find(word) != std::string::npos) return true;
  return false;
}

// Masks the values of sensitive `name=value` pairs in a query or fragment.
std::string mask_params(std::string_view params) {
  std::string out;
  std::size_t start = 0;
  while (start <= params.size()) {
    auto end = params.find('&', start);
    if (end == std::string_view::npos) end = params.size();
    std::string_view pair = params.substr(start, end - start);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && is_sensitive_name(pair.substr(0, eq)))
      out.append(pair.substr(0, eq + 1)).append("REDACTED");
    else
      out.append(pair);
    if (end < params.size()) out += '&';
    start = end + 1;
  }
  return out;
}

std::string redact_impl(std::string_view url) {
  std::string out;
  std::size_t pos = 0;
  auto sep = url.find("://");
  if (!scheme_of(url).empty() && sep != std::string_view::npos && sep == url.find(':')) {
    pos = sep + 3;
  } else if (url.starts_with("//")) {
    pos = 2;
  }
  if (pos > 0) {
    auto authority_end = url.find_first_of("/?#", pos);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    std::string_view authority = url.substr(pos, authority_end - pos);
    out.append(url.substr(0, pos));
    auto at = authority.rfind('@');
    out.append(at == std::string_view::npos ? authority : authority.substr(at + 1));
    pos = authority_end;
  }
  std::string_view rest = url.substr(pos);
  auto hash = rest.find('#');
  std::string_view before_fragment = rest.substr(0, hash);
  auto q = before_fragment.find('?');
  out.append(before_fragment.substr(0, q));
  if (q != std::string_view::npos) out.append("?").append(mask_params(before_fragment.substr(q + 1)));
  if (hash != std::string_view::npos) out.append("#").append(mask_params(rest.substr(hash + 1)));
  return out;
}

// The userinfo of a URL (user, password and both), to scrub from curl's texts.
void collect_userinfo(std::string_view url, std::vector<std::string>& secrets) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return;
  auto start = sep + 3;
  auto end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  std::string_view userinfo = authority.substr(0, at);
  secrets.emplace_back(userinfo);
  auto colon = userinfo.find(':');
  if (colon != std::string_view::npos) {
    secrets.emplace_back(userinfo.substr(0, colon));
    secrets.emplace_back(userinfo.substr(colon + 1));
  }
}

std::string with_query(const HttpRequest& request) {
  if (request.query.empty()) return request.url;
  std::string_view url = request.url;
  auto hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  std::string out(base);
  if (base.find('?') == std::string_view::npos)
    out += '?';
  else if (!base.ends_with('?') && !base.ends_with('&'))
    out += '&';
  bool first = true;
  for (const auto& [name, value] : request.query) {
    if (!first) out += '&';
    first = false;
    out.append(url_encode(name)).append("=").append(url_encode(value));
  }
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

// A key, token or password in a header or in the URL: libcurl would send
// custom headers on to whatever host a redirect names.
bool carries_credentials(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    std::string lowered = lower(name);
    if (lowered == "cookie" || is_sensitive_name(lowered)) return true;
  }
  auto sep = request.url.find("://");
  auto end = request.url.find_first_of("/?#", sep == std::string::npos ? 0 : sep + 3);
  return sep != std::string::npos && request.url.substr(sep + 3, end - (sep + 3)).find('@') != std::string::npos;
}

void check_request(const HttpRequest& request) {
  std::string scheme = scheme_of(request.url);
  if (scheme.empty() || request.url.find("://") != scheme.size())
    throw ValueError(fmt::format("not an absolute http(s) URL: {}", py_repr(Value(redact_url(request.url)))));
  if (scheme != "http" && scheme != "https")
    throw ValueError(fmt::format("unsupported URL scheme {} in {}; only http and https are allowed",
                                 py_repr(Value(scheme)), py_repr(Value(redact_url(request.url)))));
  if (std::isnan(request.timeout_seconds) || request.timeout_seconds < 0)
    throw ValueError(fmt::format("timeout must be a non-negative number of seconds, got {}",
                                 py_float_repr(request.timeout_seconds)));
  if (request.max_redirects < 0)
    throw ValueError(fmt::format("max_redirects must not be negative, got {}", request.max_redirects));
  if (request.proxy) {
    std::string proxy_scheme = scheme_of(*request.proxy);
    if (!proxy_scheme.empty() && request.proxy->find("://") == proxy_scheme.size() &&
        proxy_scheme != "http" && proxy_scheme != "https" && !proxy_scheme.starts_with("socks"))
      throw ValueError(fmt::format("unsupported proxy scheme {}", py_repr(Value(proxy_scheme))));
  }
}

struct Transfer {
  CURL* easy = nullptr;
  std::size_t max_body = 0;
  bool body_too_large = false;
  bool reserved = false;
  ByteBuffer body;
  Headers headers;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (n > t->max_body - std::min(t->max_body, t->body.size())) {
    t->body_too_large = true;
    return 0;  // aborts the transfer
  }
  // One allocation of the announced size (within the limit) instead of a
  // doubling series of copies; the buffer then becomes the response's Bytes.
  if (!t->reserved) {
    t->reserved = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
      t->body.reserve(std::min(static_cast<std::size_t>(announced), t->max_body));
  }
  t->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // A status line starts a new response (redirect, 100 Continue, proxy
  // CONNECT): only the final response's headers are kept.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!t->headers.empty()) t->headers.back().second.append(" ").append(py_strip(line));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(line.substr(0, colon)), py_strip(line.substr(colon + 1)));
  }
  return n;
}

void set(CURL* curl, CURLoption option, auto value) {
  CURLcode rc = curl_easy_setopt(curl, option, value);
  if (rc != CURLE_OK)
    throw OSError(fmt::format("libcurl refused an option: {}", curl_easy_strerror(rc)));
}

}  // namespace

namespace detail {

struct PreparedTransfer::State {
  const HttpRequest& request;
  std::string url;
  std::string shown;
  EasyPtr easy;
  SlistPtr headers;
  MimePtr mime;
  std::string method;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  Transfer transfer;
};

PreparedTransfer::PreparedTransfer(const HttpRequest& request, CURLSH* share)
    : state_(new State{request, {}, {}, nullptr, nullptr, nullptr, {}, {}, {}}) {
  check_request(request);
  global_init();
  State& st = *state_;
  st.url = with_query(request);
  st.shown = redact_url(st.url);
  st.easy.reset(curl_easy_init());
  if (!st.easy) throw OSError(fmt::format("could not start a request to {}", st.shown));
  CURL* curl = st.easy.get();
  st.transfer.easy = curl;
  st.transfer.max_body = request.max_body_bytes;

  set(curl, CURLOPT_ERRORBUFFER, st.errbuf.data());
  set(curl, CURLOPT_URL, st.url.c_str());
  set(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
  set(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  set(curl, CURLOPT_USERAGENT, kUserAgent);
  set(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects && !carries_credentials(request) ? 1L : 0L);
  set(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  set(curl, CURLOPT_PATH_AS_IS, request.path_as_is ? 1L : 0L);
  set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min(request.timeout_seconds * 1000.0, 2.0e9)));
  set(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::size_t>(
                                           request.max_body_bytes, std::numeric_limits<curl_off_t>::max())));
  // libcurl's 16 KiB default means one receive call and one callback per
  // 16 KiB; the buffer's size is fixed before the body's size is known.
  set(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  set(curl, CURLOPT_WRITEFUNCTION, on_body);
  set(curl, CURLOPT_WRITEDATA, &st.transfer);
  set(curl, CURLOPT_HEADERFUNCTION, on_header);
  set(curl, CURLOPT_HEADERDATA, &st.transfer);
  // In-memory cookie engine: cookies set during a redirect chain are sent on,
  // and a session's share keeps them between its requests.
  set(curl, CURLOPT_COOKIEFILE, "");
  if (share) set(curl, CURLOPT_SHARE, share);
  if (request.proxy) set(curl, CURLOPT_PROXY, request.proxy->c_str());

  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      throw ValueError(fmt::format("invalid header {}", py_repr(Value(name))));
    if (lower(name) == "expect") has_expect = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(st.headers.get(), line.c_str());
    if (!next) throw OSError("out of memory building request headers");
    st.headers.release();
    st.headers.reset(next);
  }
  if (!has_expect) {  // no 1 s wait for "100 Continue" on large bodies
    curl_slist* next = curl_slist_append(st.headers.get(), "Expect:");
    if (!next) throw OSError("out of memory building request headers");
    st.headers.release();
    st.headers.reset(next);
  }
  set(curl, CURLOPT_HTTPHEADER, st.headers.get());

  st.method = ascii_upper(request.method);
  const std::string& method = st.method;
  if (method.empty() || method.find_first_of(" \r\n") != std::string::npos)
    throw ValueError(fmt::format("invalid HTTP method {}", py_repr(Value(request.method))));
  if (!request.form.empty()) {
    st.mime.reset(curl_mime_init(curl));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(st.mime.get());
      if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
          curl_mime_data(p, part.data.chars(), part.data.size()) != CURLE_OK ||
          (part.filename && curl_mime_filename(p, part.filename->c_str()) != CURLE_OK) ||
          (part.content_type && curl_mime_type(p, part.content_type->c_str()) != CURLE_OK))
        throw OSError(fmt::format("could not build the form for {}", st.shown));
    }
    set(curl, CURLOPT_MIMEPOST, st.mime.get());
    if (method != "POST") set(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    set(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && request.body.empty()) {
    set(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      set(curl, CURLOPT_POSTFIELDS, request.body.chars());
      set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (method != "POST") set(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

PreparedTransfer::~PreparedTransfer() = default;

CURL* PreparedTransfer::easy() const noexcept { return state_->easy.get(); }

HttpResponse PreparedTransfer::finish(CURLcode rc) {
  State& st = *state_;
  const HttpRequest& request = st.request;
  CURL* curl = st.easy.get();
  if (rc != CURLE_OK) {
    std::vector<std::string> secrets;
    collect_userinfo(st.url, secrets);
    if (request.proxy) {
      collect_userinfo(*request.proxy, secrets);
      secrets.push_back(*request.proxy);
    }
    std::string detail = st.errbuf[0] ? std::string(st.errbuf.data()) : std::string(curl_easy_strerror(rc));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    detail = mask_secrets(std::move(detail), std::vector<std::string_view>(secrets.begin(), secrets.end()));
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw TimeoutError(fmt::format("request to {} timed out after {} s: {}", st.shown,
                                     py_float_repr(request.timeout_seconds), detail));
    if (st.transfer.body_too_large || rc == CURLE_FILESIZE_EXCEEDED)
      throw OSError(fmt::format("response from {} exceeds the limit of {} bytes", st.shown, request.max_body_bytes));
    throw OSError(fmt::format("request to {} failed: {}", st.shown, detail));
  }

  HttpResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  response.url = effective ? effective : st.url;
  response.headers = std::move(st.transfer.headers);
  response.body = st.transfer.body.take();
  return response;
}

}  // namespace detail

namespace {

void multi_cleanup(CURLM* multi) noexcept { curl_multi_cleanup(multi); }
using MultiPtr = std::unique_ptr<CURLM, CurlDeleter<CURLM, multi_cleanup>>;

// A blocking transfer through a multi handle of its own, so that a stop of
// the asyncify job it runs in wakes its wait at once and ends it.
HttpResponse perform(const HttpRequest& request, CURLSH* share) {
  detail::PreparedTransfer transfer(request, share);
  MultiPtr multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), transfer.easy()) != CURLM_OK)
    throw OSError(fmt::format("could not start a request to {}", redact_url(request.url)));
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), transfer.easy()};
  const std::stop_token stop = current_stop_token();
  std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
  for (int running = 1; running > 0;) {
    if (stop.stop_requested()) throw CancelledError("HTTP request cancelled");
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc == CURLM_OK && running > 0) mc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK)
      throw OSError(fmt::format("request to {} failed: {}", redact_url(request.url), curl_multi_strerror(mc)));
  }
  int queued = 0;
  CURLMsg* done = curl_multi_info_read(multi.get(), &queued);
  return transfer.finish(done != nullptr && done->msg == CURLMSG_DONE ? done->data.result : CURLE_FAILED_INIT);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (lower(key) == wanted) return value;
  return std::nullopt;
}

struct HttpSession::Impl {
  SharePtr share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->share.reset(curl_share_init());
  if (!impl_->share) throw OSError("could not create an HTTP session");
  CURLSH* s = impl_->share.get();
  // Requests of one session may run at once on the worker pool.
  if (curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Impl::lock) != CURLSHE_OK ||
      curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) != CURLSHE_OK ||
      curl_share_setopt(s, CURLSHOPT_USERDATA, impl_.get()) != CURLSHE_OK ||
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK ||
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
    throw OSError("could not set up an HTTP session");
}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::send(const HttpRequest& request) { return perform(request, impl_->share.get()); }

Task<HttpResponse> HttpSession::send_async(HttpRequest request) {
  return detail::send_on_executor(std::move(request), impl_->share.get());
}

HttpResponse http_send(const HttpRequest& request) { return perform(request, nullptr); }

Task<HttpResponse> http_send_async(HttpRequest request) {
  return detail::send_on_executor(std::move(request), nullptr);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace {

std::string decode_escapes(std::string_view s, bool plus_as_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (plus_as_space && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string url_decode(std::string_view s) { return decode_escapes(s, true); }

std::string percent_decode(std::string_view s) { return decode_escapes(s, false); }

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string redact_url(std::string_view url) {
  try {
    return redact_impl(url);
  } catch (...) {
    return "<URL>";
  }
}

std::string redact_urls_in(std::string_view text) {
  // A URL ends at white space, a quote or an angle bracket; brackets stay
  // inside, so that no query value can escape the redaction after one.
  static const Regex url("[A-Za-z][A-Za-z0-9+.-]*://[^\\s'\"<>]+");
  return url.replace_all(text, [](const Regex::Match& m) { return redact_url(m.group()); });
}

}  // namespace quor::core
