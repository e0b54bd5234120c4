#include "quor/clients/elasticsearch/elasticsearch_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "quor/core/base64.h"
#include "quor/core/endpoint.h"
#include "quor/core/http.h"
#include "quor/core/inline_data_body.h"
#include "quor/core/parse_json.h"
#include "quor/core/text.h"
#include "quor/core/url_parts.h"
#include "quor/core/redact.h"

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

// The one place peer text becomes JSON in this client; too deep a body is
// this client's error.
core::Json parse_body(const core::HttpResponse& response) {
  try {
    return core::parse_json(response.body.view());
  } catch (const core::ValueError&) {
    throw ElasticsearchError(response.status, {}, std::string(core::JSON_TOO_DEEP_MESSAGE));
  }
}

std::string text_at(const core::Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return object[key].get<std::string>();
}

// "type: reason" of an error member, which may also be a plain text.
std::pair<std::string, std::string> error_of(const core::Json& error) {
  if (error.is_string()) return {{}, error.get<std::string>()};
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
    authorization_ = "Basic " + core::base64_encode(user + ":" + password);
    secret_ = password;
  } else if (std::optional<std::string> key = core::env_value({"ELASTIC_API_KEY"})) {
    authorization_ = "ApiKey " + *key;
    secret_ = *key;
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

std::string ElasticsearchClient::error_type(const core::HttpResponse& response) const {
  const core::Json answer = parse_body(response);
  return answer.is_object() && answer.contains("error") ? error_of(answer["error"]).first : std::string();
}

void ElasticsearchClient::fail(const core::HttpResponse& response) const {
  const core::Json answer = parse_body(response);
  auto [type, reason] = answer.is_object() && answer.contains("error") ? error_of(answer["error"])
                                                                        : std::pair<std::string, std::string>{};
  std::string message = fmt::format("Elasticsearch answered HTTP {}", response.status);
  if (!type.empty()) message += " (" + type + ")";
  if (!reason.empty()) message += ": " + reason;
  throw ElasticsearchError(response.status, type, core::mask_secrets(std::move(message), {secret_}));
}

core::Json ElasticsearchClient::checked_json(const core::HttpResponse& response) const {
  if (response.status < 200 || response.status >= 300) fail(response);
  core::Json answer = parse_body(response);
  if (!answer.is_object())
    throw ElasticsearchError(response.status, {}, "Elasticsearch answered with a body that is not a JSON object");
  return answer;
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
  // Another caller may have created it after our existence check.
  if (response.status == 400 && error_type(response) == "resource_already_exists_exception") co_return;
  if (response.status < 200 || response.status >= 300) fail(response);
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
  const core::Json answer = checked_json(response);
  if (!answer.contains("errors") || answer["errors"] != true) co_return;
  // The status is 200 even when items fail: report the first that did.
  if (answer.contains("items") && answer["items"].is_array()) {
    for (const auto& item : answer["items"]) {
      if (!item.is_object() || item.empty()) continue;
      const core::Json& result = item.begin().value();
      if (!result.is_object() || !result.contains("error")) continue;
      auto [type, reason] = error_of(result["error"]);
      const long status = result.contains("status") && result["status"].is_number_integer() ? result["status"].get<long>() : 0;
      throw ElasticsearchError(status, type,
                               core::mask_secrets(fmt::format("Elasticsearch did not index document {} (status {}, {}): {}",
                                                             core::py_repr(core::Value(text_at(result, "_id"))), status,
                                                             type, reason), {secret_}));
    }
  }
  throw ElasticsearchError(response.status, {}, "Elasticsearch reported failed bulk items without naming one");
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
  const core::Json answer = checked_json(response);
  std::vector<VectorHit> hits;
  if (!answer.contains("hits") || !answer["hits"].is_object() || !answer["hits"].contains("hits") ||
      !answer["hits"]["hits"].is_array())
    throw ElasticsearchError(response.status, {}, "Elasticsearch search answer holds no hits");
  for (const auto& hit : answer["hits"]["hits"]) {
    if (!hit.is_object() || !hit.contains("_score") || !hit["_score"].is_number()) continue;
    const core::Json source = hit.contains("_source") ? hit["_source"] : core::Json::object();
    VectorHit out{.id = text_at(hit, "_id"), .text = text_at(source, "text"), .label = text_at(source, "label")};
    out.score = hit["_score"].get<double>();
    out.similarity = 2 * out.score - 1;
    hits.push_back(std::move(out));
  }
  co_return hits;
}

}  // namespace quor::clients::elasticsearch
