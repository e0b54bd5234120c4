#include "quor/clients/elasticsearch/elasticsearch_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "quor/core/base64.h"
#include "quor/core/endpoint.h"
#include "quor/core/http.h"
#include "quor/core/inline_data_body.h"
#include "quor/core/text.h"
#include "quor/core/url_parts.h"
#include "quor/core/redact.h"
#include "quor/core/value.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::clients::elasticsearch {
namespace {

constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;
// Candidates per shard: enough for recall on small indexes, within the
// server's limit of 10,000.
constexpr std::size_t kMinCandidates = 100;
constexpr std::size_t kMaxCandidates = 10000;

// The one place peer text becomes a value in this client, only what `keep`
// keeps of it; nullopt for text that is not JSON. Too deep a body is this
// client's error.
std::optional<core::Value> parse_body(const core::HttpResponse& response, const core::JsonSelection& keep) {
  try {
    return core::parse_json_value(response.body.view(), keep);
  } catch (const core::ValueError&) {
    throw ElasticsearchError(response.status, {}, std::string(core::JSON_TOO_DEEP_MESSAGE));
  }
}

const core::Value* member(const core::Value& object, std::string_view key) {
  return object.is_mapping() ? object.as_mapping().find(key) : nullptr;
}

std::string text_at(const core::Value& object, std::string_view key) {
  const core::Value* found = member(object, key);
  return found != nullptr && found->is_str() ? found->as_str() : std::string();
}

// The text at `key`, moved out of its mapping: a document's text may be long.
std::string take_text(core::Value& object, std::string_view key) {
  core::Value* found = object.is_mapping() ? object.as_mapping().find(key) : nullptr;
  return found != nullptr && found->is_str() ? std::move(found->as_str()) : std::string();
}

// What an error member is read by: its type and reason, which may also be a
// plain text; its causes and the rest are skipped.
core::JsonSelection error_selection() {
  core::JsonSelection error;
  error.member("type").member("reason");
  return error;
}

// "type: reason" of an error member.
std::pair<std::string, std::string> error_of(const core::Value& error) {
  if (error.is_str()) return {{}, error.as_str()};
  return {text_at(error, "type"), text_at(error, "reason")};
}

}  // namespace

void check_index_name(const std::string& name) {
  const bool bad_char = std::any_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || std::string_view("\\/*?\"<>|,#: ").find(c) != std::string_view::npos ||
           static_cast<unsigned char>(c) < 0x20;
  });
  if (name.empty() || name == "." || name == ".." || name.size() > 255 || bad_char ||
      std::string_view("-_+").find(name.front()) != std::string_view::npos)
    throw core::ValueError(fmt::format("Invalid Elasticsearch index name {}", core::py_repr(core::Value(name))));
}

ElasticsearchClient::ElasticsearchClient(const std::string& url, double timeout) : timeout_(timeout) {
  const core::UrlParts parts = core::split_url(url);
  if ((parts.scheme != "http" && parts.scheme != "https") || core::netloc_host(parts.netloc).empty())
    throw core::ValueError(fmt::format("The Elasticsearch URL must be http(s) with a host, got {}", core::redact_url(url)));
  std::string netloc = parts.netloc;
  if (auto at = netloc.rfind('@'); at != std::string::npos) {
    const std::string userinfo = netloc.substr(0, at);
    netloc.erase(0, at + 1);
    const auto colon = userinfo.find(':');
    const std::string user = core::percent_decode(userinfo.substr(0, colon));
    const std::string password = colon == std::string::npos ? std::string() : core::percent_decode(userinfo.substr(colon + 1));
    std::string token = core::base64_encode(user + ":" + password);
    authorization_ = "Basic " + token;
    // A peer may quote the header, padded or not, or the password, decoded
    // or as written in the URL.
    std::string unpadded = token.substr(0, token.find_last_not_of('=') + 1);
    secrets_ = {std::move(token), std::move(unpadded), user + ":" + password, password};
    if (colon != std::string::npos) secrets_.push_back(userinfo.substr(colon + 1));
  } else if (std::optional<std::string> key = core::env_value({"ELASTIC_API_KEY"})) {
    authorization_ = "ApiKey " + *key;
    secrets_ = {std::move(*key)};
  }
  base_url_ = parts.scheme + "://" + netloc + parts.path;
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  if (authorization_ && !core::is_https_or_loopback_url(base_url_))
    throw core::ValueError(fmt::format(
        "The Elasticsearch URL must be https (plain http only to a loopback host) to receive credentials, got {}",
        core::redact_url(url)));
}

core::HttpRequest ElasticsearchClient::make_request(std::string method, std::string path, std::string body,
                                                  std::string content_type) const {
  core::HttpRequest request;
  request.method = std::move(method);
  request.url = base_url_ + path;
  request.headers = {{"Accept", "application/json"}};
  if (!content_type.empty()) request.headers.emplace_back("Content-Type", std::move(content_type));
  if (authorization_) request.headers.emplace_back("Authorization", *authorization_);
  request.body = core::Bytes(std::move(body));
  request.timeout_seconds = timeout_;
  request.max_body_bytes = kMaxAnswerBytes;
  // The credentials must not travel elsewhere.
  request.follow_redirects = false;
  return request;
}

std::string ElasticsearchClient::shown(std::string_view text) const {
  const std::vector<std::string_view> secrets(secrets_.begin(), secrets_.end());
  return core::shown_answer(text, secrets);
}

void ElasticsearchClient::fail(const core::HttpResponse& response) const {
  core::JsonSelection keep;
  keep.member("error", error_selection());
  const std::optional<core::Value> answer = parse_body(response, keep);
  const core::Value* error = answer ? member(*answer, "error") : nullptr;
  auto [type, reason] = error != nullptr ? error_of(*error) : std::pair<std::string, std::string>{};
  type = shown(type);
  std::string message = fmt::format("Elasticsearch answered HTTP {}", response.status);
  if (!type.empty()) message += " (" + type + ")";
  if (!reason.empty()) message += ": " + shown(reason);
  throw ElasticsearchError(response.status, std::move(type), std::move(message));
}

core::Value ElasticsearchClient::checked_value(const core::HttpResponse& response,
                                              const core::JsonSelection& keep) const {
  if (response.status < 200 || response.status >= 300) fail(response);
  std::optional<core::Value> answer = parse_body(response, keep);
  if (!answer || !answer->is_mapping())
    throw ElasticsearchError(response.status, {}, "Elasticsearch answered with a body that is not a JSON object");
  return std::move(*answer);
}

std::string ElasticsearchClient::index_path(const std::string& index) {
  check_index_name(index);
  std::string path = "/";
  path += core::url_encode(index);
  return path;
}

core::Task<bool> ElasticsearchClient::index_exists(std::string index) const {
  std::string path = index_path(index);
  core::HttpRequest request = make_request("HEAD", std::move(path), {}, {});
  core::HttpResponse response = co_await core::http_send_async(std::move(request));
  if (response.status == 200) co_return true;
  if (response.status == 404) co_return false;
  fail(response);
}

core::Task<void> ElasticsearchClient::create_vector_index(std::string index, std::size_t dims) const {
  std::string path = index_path(index);
  const core::Json mapping = {
      {"mappings",
       {{"properties",
         {{"text", {{"type", "text"}}},
          {"label", {{"type", "keyword"}}},
          {"embedding", {{"type", "dense_vector"}, {"dims", dims}, {"index", true}, {"similarity", "cosine"}}}}}}}};
  core::HttpRequest request = make_request("PUT", std::move(path), mapping.dump(), "application/json");
  core::HttpResponse response = co_await core::http_send_async(std::move(request));
  if (response.status >= 200 && response.status < 300) co_return;
  try {
    fail(response);
  } catch (const ElasticsearchError& e) {
    // Another caller may have created it after our existence check.
    if (response.status != 400 || e.error_type() != "resource_already_exists_exception") throw;
  }
}

core::Task<void> ElasticsearchClient::bulk_index(std::string index, std::vector<VectorDocument> documents) const {
  check_index_name(index);
  if (documents.empty()) co_return;
  std::string body;
  for (const auto& document : documents) {
    const core::Json action = {{"index", {{"_index", index}, {"_id", document.id}}}};
    const core::Json source = {{"text", document.text}, {"label", document.label}, {"embedding", document.embedding}};
    // Every line, the last one included, ends in a line feed.
    body += core::dump_request_json(action).view();
    body += '\n';
    body += core::dump_request_json(source).view();
    body += '\n';
  }
  core::HttpRequest request = make_request("POST", "/_bulk?refresh=wait_for", std::move(body), "application/x-ndjson");
  core::HttpResponse response = co_await core::http_send_async(std::move(request));
  // The status is 200 even when items fail: the first that did is kept, each
  // item dropped once read.
  struct Failure {
    long status = 0;
    std::string id, type, reason;
  };
  std::optional<Failure> failure;
  core::JsonSelection items, keep;
  items.each([&failure](core::Value item) {
    if (failure || !item.is_mapping() || item.as_mapping().empty()) return;
    core::Value& result = item.as_mapping().begin()->second;
    const core::Value* error = member(result, "error");
    if (error == nullptr) return;
    auto [type, reason] = error_of(*error);
    const core::Value* status = member(result, "status");
    failure = Failure{status != nullptr && status->is_int() ? static_cast<long>(status->as_int()) : 0,
                      text_at(result, "_id"), std::move(type), std::move(reason)};
  });
  keep.member("errors").member("items", std::move(items));
  const core::Value answer = checked_value(response, keep);
  const core::Value* errors = member(answer, "errors");
  if (errors == nullptr || !errors->is_bool() || !errors->as_bool()) co_return;
  if (!failure)
    throw ElasticsearchError(response.status, {}, "Elasticsearch reported failed bulk items without naming one");
  std::string type = shown(failure->type);
  std::string message = fmt::format("Elasticsearch did not index document {} (status {}, {}): {}",
                                    core::py_repr(core::Value(shown(failure->id))), failure->status, type,
                                    shown(failure->reason));
  throw ElasticsearchError(failure->status, std::move(type), std::move(message));
}

core::Task<std::vector<VectorHit>> ElasticsearchClient::knn_search(std::string index, std::vector<double> vector,
                                                                  std::size_t k) const {
  std::string path = index_path(index) + "/_search";
  const core::Json query = {{"knn",
                             {{"field", "embedding"},
                              {"query_vector", vector},
                              {"k", k},
                              {"num_candidates", std::clamp(k, kMinCandidates, kMaxCandidates)}}},
                            {"size", k},
                            {"_source", {"text", "label"}}};
  core::HttpRequest request = make_request("POST", std::move(path), query.dump(), "application/json");
  core::HttpResponse response = co_await core::http_send_async(std::move(request));
  // Each hit becomes a VectorHit as it is read, its texts moved into it;
  // whatever else the answer or a hit's _source holds is skipped.
  std::vector<VectorHit> hits;
  core::JsonSelection source, hit, outer, keep;
  source.member("text").member("label");
  hit.member("_id").member("_score").member("_source", std::move(source)).first(k).each([&hits](core::Value entry) {
    const core::Value* score = member(entry, "_score");
    if (score == nullptr || !score->is_number()) return;
    VectorHit out{.id = take_text(entry, "_id")};
    if (core::Value* found = entry.as_mapping().find("_source")) {
      out.text = take_text(*found, "text");
      out.label = take_text(*found, "label");
    }
    out.score = score->as_float();
    out.similarity = 2 * out.score - 1;
    hits.push_back(std::move(out));
  });
  outer.member("hits", std::move(hit));
  keep.member("hits", std::move(outer));
  const core::Value answer = checked_value(response, keep);
  const core::Value* found = member(answer, "hits");
  found = found != nullptr ? member(*found, "hits") : nullptr;
  if (found == nullptr || !found->is_list())
    throw ElasticsearchError(response.status, {}, "Elasticsearch search answer holds no hits");
  co_return hits;
}

}  // namespace quor::clients::elasticsearch
