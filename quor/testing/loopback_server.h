// A scripted HTTP server on 127.0.0.1 for tests: it stands in for every
// outside service (LM APIs, storage, transcription, ...). It listens on an
// ephemeral port from construction to destruction and records every request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/http.h"

namespace quor::testing {

using Params = std::vector<std::pair<std::string, std::string>>;

struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string data;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: path and query
  Params query;        // decoded, in the order sent
  core::Headers headers;
  std::string body;    // empty for multipart bodies: see parts
  std::vector<RecordedPart> parts;  // multipart/form-data parts in order
  std::vector<std::string> matches;  // capture groups of the route pattern

  // First header / query value of that name (header names case-insensitively).
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> param(std::string_view name) const;
  const RecordedPart* part(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  core::Headers headers;
  std::string body;
  // Set instead of `body` by fixed answers: served from the route's own copy,
  // so a large answer costs the server no copy per request (a copy would
  // weigh on a client measured in the same process).
  std::shared_ptr<const std::string> shared_body;
  std::string content_type = "text/plain";
  // Waited before the response is sent (to test time-outs).
  double delay_seconds = 0;
  // Non-empty: sent with chunked transfer encoding, one chunk each, with
  // `chunk_delay_seconds` before each (streaming APIs, early aborts).
  std::vector<std::string> chunks;
  double chunk_delay_seconds = 0;
};

using RouteHandler = std::function<void(const RecordedRequest&, ScriptedResponse&)>;

// Sets a JSON answer (or any body sent as application/json).
inline void reply_json(ScriptedResponse& response, int status, std::string body) {
  response.status = status;
  response.body = std::move(body);
  response.content_type = "application/json";
}

struct LoopbackOptions {
  // Serve HTTPS with a fresh self-signed certificate for 127.0.0.1, which no
  // verifying client trusts.
  bool tls = false;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(LoopbackOptions options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const noexcept;
  // "http://127.0.0.1:<port>" (https with tls) followed by `path`.
  std::string url(std::string_view path = "/") const;

  // `method` is an HTTP method or "*" for any; a GET route also answers HEAD.
  // `pattern` is a PCRE2 expression matched against the whole decoded path,
  // so a plain path matches itself. The latest matching route wins; requests
  // no route matches get 404.
  void route(std::string method, std::string pattern, RouteHandler handler);
  // Fixed answers.
  void respond(std::string method, std::string pattern, int status, std::string body,
               std::string content_type = "text/plain", core::Headers headers = {});
  void respond_json(std::string method, std::string pattern, std::string json, int status = 200);
  void redirect(std::string method, std::string pattern, std::string location, int status = 302);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::testing
