#include "quor/testing/loopback_server.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "quor/core/text.h"

namespace quor::testing {
namespace {

// httplib keeps parameters in a sorted map; tests need the order sent.
Params parse_query(std::string_view target) {
  Params out;
  auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      out.emplace_back(core::url_decode(pair.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : core::url_decode(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};

class Pattern {
 public:
  explicit Pattern(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_UTF, &error, &offset, nullptr));
    if (!code_) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      throw std::invalid_argument("bad route pattern '" + pattern + "': " + reinterpret_cast<char*>(message));
    }
  }

  // Capture groups on a whole match.
  std::optional<std::vector<std::string>> match(const std::string& subject) const {
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), pcre2_match_data_free);
    int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         data.get(), nullptr);
    if (rc < 0) return std::nullopt;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::vector<std::string> groups;
    for (int i = 1; i < rc; ++i) {
      if (ovector[2 * i] == PCRE2_UNSET)
        groups.emplace_back();
      else
        groups.push_back(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
    return groups;
  }

 private:
  std::unique_ptr<pcre2_code, CodeDeleter> code_;
};

struct SelfSigned {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, void (*)(X509*)> cert{nullptr, X509_free};
};

SelfSigned make_self_signed() {
  SelfSigned out;
  out.key.reset(EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  if (!out.key || !out.cert) throw std::runtime_error("could not create a test certificate");
  X509* cert = out.cert.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  if (!san || !X509_add_ext(cert, san, -1) || !X509_sign(cert, out.key.get(), EVP_sha256())) {
    X509_EXTENSION_free(san);
    throw std::runtime_error("could not sign a test certificate");
  }
  X509_EXTENSION_free(san);
  return out;
}

std::unique_ptr<httplib::Server> make_server(const LoopbackOptions& options) {
  if (!options.tls) return std::make_unique<httplib::Server>();
  SelfSigned pair = make_self_signed();
  // The server's SSL context takes its own references.
  auto server = std::make_unique<httplib::SSLServer>(pair.cert.get(), pair.key.get());
  if (!server->is_valid()) throw std::runtime_error("could not start a TLS test server");
  return server;
}

struct Route {
  std::string method;
  Pattern pattern;
  RouteHandler handler;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string wanted = core::ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (core::ascii_lower(key) == wanted) return value;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::param(std::string_view name) const {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return std::nullopt;
}

const RecordedPart* RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

struct LoopbackServer::Impl {
  explicit Impl(const LoopbackOptions& options) : server_ptr(make_server(options)), server(*server_ptr) {}

  std::unique_ptr<httplib::Server> server_ptr;
  httplib::Server& server;
  bool tls = false;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<RecordedRequest> recorded;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Waits `seconds` unless the server is shutting down; false when it is.
  bool pause(double seconds) {
    std::unique_lock lock(stop_mutex);
    return !stop_cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res, RecordedRequest rec) {
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.query = parse_query(req.target);
    for (const auto& [key, value] : req.headers) rec.headers.emplace_back(key, value);

    // Copy the handler out so a handler may add routes without deadlock.
    RouteHandler handler;
    {
      std::lock_guard lock(mutex);
      for (int pass = 0; pass < 2 && !handler; ++pass) {
        std::string wanted = pass == 0 ? req.method : (req.method == "HEAD" ? "GET" : "");
        if (wanted.empty()) break;
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
          if (it->method != "*" && it->method != wanted) continue;
          if (auto groups = it->pattern.match(req.path)) {
            rec.matches = std::move(*groups);
            handler = it->handler;
            break;
          }
        }
      }
      recorded.push_back(rec);
    }

    ScriptedResponse out;
    if (!handler) {
      out.status = 404;
      out.body = "no route for " + req.method + " " + req.path;
    } else {
      try {
        handler(rec, out);
      } catch (const std::exception& e) {
        out = ScriptedResponse{};
        out.status = 500;
        out.body = std::string("route handler failed: ") + e.what();
      }
    }
    if (out.delay_seconds > 0 && !pause(out.delay_seconds)) {
      res.status = 503;
      return;
    }
    res.status = out.status;
    for (const auto& [key, value] : out.headers) res.headers.emplace(key, value);
    // httplib sends no length for an empty provided body, so an empty
    // answer keeps the plain path.
    if (out.shared_body && !out.shared_body->empty()) {
      std::shared_ptr<const std::string> body = std::move(out.shared_body);
      res.set_content_provider(body->size(), out.content_type,
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, length);
                               });
      return;
    }
    if (out.chunks.empty()) {
      res.set_content(out.body, out.content_type.c_str());
      return;
    }
    auto chunks = std::make_shared<std::vector<std::string>>(std::move(out.chunks));
    double delay = out.chunk_delay_seconds;
    res.set_chunked_content_provider(out.content_type,
                                     [this, chunks, delay](std::size_t, httplib::DataSink& sink) {
                                       return send_chunks(*chunks, delay, sink);
                                     });
  }

  bool send_chunks(const std::vector<std::string>& chunks, double delay, httplib::DataSink& sink) {
    for (const auto& chunk : chunks) {
      if (delay > 0 && !pause(delay)) return false;
      if (!sink.is_writable() || !sink.write(chunk.data(), chunk.size())) return false;
    }
    sink.done();
    return true;
  }
};

LoopbackServer::LoopbackServer(LoopbackOptions options) : impl_(std::make_unique<Impl>(options)) {
  Impl* impl = impl_.get();
  impl->tls = options.tls;
  auto plain = [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res, {}); };
  auto with_body = [impl](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    RecordedRequest rec;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& file) {
            rec.parts.push_back({file.name, file.filename, file.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t size) {
            if (!rec.parts.empty()) rec.parts.back().data.append(data, size);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t size) {
        rec.body.append(data, size);
        return true;
      });
    }
    impl->serve(req, res, std::move(rec));
  };
  const std::string any = ".*";
  impl->server.Get(any, plain);
  impl->server.Options(any, plain);
  impl->server.Post(any, plain);
  impl->server.Put(any, plain);
  impl->server.Patch(any, plain);
  impl->server.Delete(any, plain);
  impl->server.Post(any, with_body);
  impl->server.Put(any, with_body);
  impl->server.Patch(any, with_body);
  impl->server.Delete(any, with_body);
  impl->server.set_keep_alive_timeout(1);
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("loopback server could not bind to 127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so the destructor could
  // otherwise wait forever on a server that started late.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::port() const noexcept { return impl_->port; }

std::string LoopbackServer::url(std::string_view path) const {
  std::string out = (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
  if (!path.starts_with('/')) out += '/';
  out.append(path);
  return out;
}

void LoopbackServer::route(std::string method, std::string pattern, RouteHandler handler) {
  Route r{core::ascii_upper(method), Pattern(pattern), std::move(handler)};
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back(std::move(r));
}

void LoopbackServer::respond(std::string method, std::string pattern, int status, std::string body,
                             std::string content_type, core::Headers headers) {
  route(std::move(method), std::move(pattern),
        [status, body = std::make_shared<const std::string>(std::move(body)), content_type = std::move(content_type),
         headers = std::move(headers)](const RecordedRequest&, ScriptedResponse& res) {
          res.status = status;
          res.shared_body = body;
          res.content_type = content_type;
          res.headers = headers;
        });
}

void LoopbackServer::respond_json(std::string method, std::string pattern, std::string json, int status) {
  respond(std::move(method), std::move(pattern), status, std::move(json), "application/json");
}

void LoopbackServer::redirect(std::string method, std::string pattern, std::string location, int status) {
  route(std::move(method), std::move(pattern),
        [status, location = std::move(location)](const RecordedRequest&, ScriptedResponse& res) {
          res.status = status;
          res.headers.emplace_back("Location", location);
        });
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

void LoopbackServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace quor::testing
