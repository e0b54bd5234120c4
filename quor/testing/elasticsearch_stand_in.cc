#include "quor/testing/elasticsearch_stand_in.h"

#include <algorithm>
#include <cmath>

#include "quor/core/base64.h"
#include "quor/core/http.h"

namespace quor::testing {
namespace {

void reply(ScriptedResponse& response, int status, const core::Json& body) { reply_json(response, status, body.dump()); }

core::Json error_body(int status, const std::string& type, const std::string& reason) {
  return {{"error", {{"root_cause", core::Json::array({{{"type", type}, {"reason", reason}}})},
                     {"type", type},
                     {"reason", reason}}},
          {"status", status}};
}

void fail(ScriptedResponse& response, int status, const std::string& type, const std::string& reason) {
  reply(response, status, error_body(status, type, reason));
}

std::vector<double> numbers(const core::Json& array) {
  std::vector<double> out;
  if (!array.is_array()) return out;
  for (const auto& v : array) out.push_back(v.is_number() ? v.get<double>() : NAN);
  return out;
}

double cosine(const std::vector<double>& a, const std::vector<double>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return dot / std::sqrt(na * nb);
}

}  // namespace

ElasticsearchStandIn::ElasticsearchStandIn() {
  server_.route("*", ".*", [this](const RecordedRequest& request, ScriptedResponse& response) {
    answer(request, response);
  });
}

std::string ElasticsearchStandIn::url(bool with_credentials) const {
  std::string base = server_.url("/");
  base.pop_back();
  if (!with_credentials) return base;
  return "http://" + core::url_encode(USER) + ":" + core::url_encode(PASSWORD) + "@" + base.substr(7);
}

std::vector<ElasticsearchStandIn::Document> ElasticsearchStandIn::documents(const std::string& index) const {
  std::lock_guard lock(mutex_);
  std::vector<Document> out;
  auto it = indexes_.find(index);
  if (it == indexes_.end()) return out;
  for (const auto& [id, document] : it->second.visible) out.push_back(document);
  return out;
}

std::size_t ElasticsearchStandIn::dims(const std::string& index) const {
  std::lock_guard lock(mutex_);
  auto it = indexes_.find(index);
  return it == indexes_.end() ? 0 : it->second.dims;
}

void ElasticsearchStandIn::answer(const RecordedRequest& request, ScriptedResponse& response) {
  const std::string basic = "Basic " + core::base64_encode(std::string(USER) + ":" + PASSWORD);
  const auto authorization = request.header("Authorization");
  if (authorization != basic && authorization != "ApiKey " + std::string(API_KEY))
    return fail(response, 401, "security_exception", "missing authentication credentials for REST request [" + request.path + "]");
  if (request.path == "/_bulk" || request.path.ends_with("/_bulk")) return answer_bulk(request, response);

  std::lock_guard lock(mutex_);
  const std::string name = request.path.substr(1, request.path.find('/', 1) == std::string::npos
                                                      ? std::string::npos
                                                      : request.path.find('/', 1) - 1);
  auto index = indexes_.find(name);
  if (request.method == "HEAD" && request.path == "/" + name) {
    response.status = index == indexes_.end() ? 404 : 200;
    return;
  }
  if (request.method == "PUT" && request.path == "/" + name) {
    if (index != indexes_.end())
      return fail(response, 400, "resource_already_exists_exception", "index [" + name + "/uuid] already exists");
    const core::Json body = core::Json::parse(request.body, nullptr, false);
    std::size_t dims = 0;
    if (body.is_object() && body.contains("mappings") && body["mappings"].contains("properties")) {
      for (const auto& [field, mapping] : body["mappings"]["properties"].items()) {
        if (field == "embedding" && mapping.value("type", "") == "dense_vector" && mapping.contains("dims") &&
            mapping["dims"].is_number_unsigned())
          dims = mapping["dims"].get<std::size_t>();
      }
    }
    if (dims == 0) return fail(response, 400, "mapper_parsing_exception", "a dense_vector field needs [dims]");
    indexes_[name].dims = dims;
    return reply(response, 200, {{"acknowledged", true}, {"shards_acknowledged", true}, {"index", name}});
  }
  if (index == indexes_.end()) return fail(response, 404, "index_not_found_exception", "no such index [" + name + "]");
  if (request.method == "POST" && request.path == "/" + name + "/_refresh") {
    index->second.visible.merge(index->second.pending);
    return reply(response, 200, {{"_shards", {{"total", 2}, {"successful", 1}, {"failed", 0}}}});
  }
  if (request.method == "POST" && request.path == "/" + name + "/_search")
    return answer_search(index->second, request, response);
  fail(response, 400, "illegal_argument_exception", "unsupported request " + request.method + " " + request.path);
}

void ElasticsearchStandIn::answer_bulk(const RecordedRequest& request, ScriptedResponse& response) {
  const auto type = request.header("Content-Type").value_or("");
  if (!type.starts_with("application/x-ndjson") && !type.starts_with("application/json"))
    return reply(response, 406, {{"error", "Content-Type header [" + type + "] is not supported"}, {"status", 406}});
  if (request.body.empty() || request.body.back() != '\n')
    return fail(response, 400, "illegal_argument_exception", "The bulk request must be terminated by a newline [\\n]");
  std::vector<core::Json> lines;
  for (std::size_t start = 0; start < request.body.size();) {
    const std::size_t end = request.body.find('\n', start);
    lines.push_back(core::Json::parse(request.body.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  if (lines.size() % 2 != 0) return fail(response, 400, "illegal_argument_exception", "Malformed action/metadata line");
  std::lock_guard lock(mutex_);
  core::Json items = core::Json::array();
  bool errors = false;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    const core::Json& action = lines[i];
    const core::Json& source = lines[i + 1];
    if (!action.is_object() || !action.contains("index") || !source.is_object())
      return fail(response, 400, "illegal_argument_exception", "Malformed action/metadata line");
    const std::string name = action["index"].value("_index", "");
    const std::string id = action["index"].value("_id", "");
    core::Json item = {{"_index", name}, {"_id", id}};
    auto index = indexes_.find(name);
    Document document{id, source.value("text", ""), source.value("label", ""), numbers(source.value("embedding", core::Json()))};
    if (index == indexes_.end()) {
      item["status"] = 404;
      item["error"] = error_body(404, "index_not_found_exception", "no such index [" + name + "]")["error"];
    } else if (id.starts_with("busy-") && busy_seen_.insert(id).second) {
      item["status"] = 429;
      item["error"] = {{"type", "es_rejected_execution_exception"}, {"reason", "rejected execution"}};
    } else if (document.embedding.size() != index->second.dims) {
      item["status"] = 400;
      item["error"] = {{"type", "document_parsing_exception"},
                       {"reason", "[1:52] failed to parse: The [dense_vector] field [embedding] in doc [document with id '" + id +
                                      "'] has a different number of dimensions [" + std::to_string(document.embedding.size()) +
                                      "] than defined in the mapping [" + std::to_string(index->second.dims) + "]"}};
    } else {
      const bool replaced = index->second.visible.contains(id) || index->second.pending.contains(id);
      index->second.visible.erase(id);
      index->second.pending[id] = std::move(document);
      item["status"] = replaced ? 200 : 201;
      item["result"] = replaced ? "updated" : "created";
    }
    errors = errors || item.contains("error");
    items.push_back({{"index", std::move(item)}});
  }
  const auto refresh = request.param("refresh");
  if (refresh == "true" || refresh == "wait_for" || refresh == "") {
    for (auto& [name, index] : indexes_) index.visible.merge(index.pending);
  }
  reply(response, 200, {{"took", 1}, {"errors", errors}, {"items", std::move(items)}});
}

void ElasticsearchStandIn::answer_search(Index& index, const RecordedRequest& request, ScriptedResponse& response) {
  const core::Json body = core::Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("knn") || !body["knn"].is_object())
    return fail(response, 400, "parsing_exception", "a knn section is required");
  const core::Json& knn = body["knn"];
  if (knn.value("field", "") != "embedding")
    return fail(response, 400, "search_phase_execution_exception", "failed to create query: field [" +
                                                                      knn.value("field", "") + "] does not exist in the mapping");
  const std::vector<double> query = numbers(knn.value("query_vector", core::Json()));
  if (query.size() != index.dims)
    return fail(response, 400, "search_phase_execution_exception", "the query vector has a different number of dimensions");
  if (!knn.contains("k") || !knn.contains("num_candidates") || !knn["k"].is_number_unsigned() ||
      !knn["num_candidates"].is_number_unsigned())
    return fail(response, 400, "illegal_argument_exception", "[k] and [num_candidates] are required");
  const auto k = knn["k"].get<std::size_t>();
  const auto candidates = knn["num_candidates"].get<std::size_t>();
  if (k > candidates) return fail(response, 400, "illegal_argument_exception", "[num_candidates] cannot be less than [k]");
  if (candidates > 10000) return fail(response, 400, "illegal_argument_exception", "[num_candidates] cannot exceed [10000]");
  const std::size_t size = body.contains("size") && body["size"].is_number_unsigned() ? body["size"].get<std::size_t>() : 10;

  std::vector<std::pair<double, const Document*>> scored;
  for (const auto& [id, document] : index.visible) scored.emplace_back((1 + cosine(query, document.embedding)) / 2, &document);
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  scored.resize(std::min({scored.size(), k, size}));
  std::vector<std::string> fields = {"text", "label", "embedding"};
  if (body.contains("_source") && body["_source"].is_array()) {
    fields.clear();
    for (const auto& f : body["_source"])
      if (f.is_string()) fields.push_back(f.get<std::string>());
  }
  core::Json hits = core::Json::array();
  for (const auto& [score, document] : scored) {
    core::Json source = core::Json::object();
    for (const auto& f : fields) {
      if (f == "text") source["text"] = document->text;
      if (f == "label") source["label"] = document->label;
      if (f == "embedding") source["embedding"] = document->embedding;
    }
    hits.push_back({{"_index", "index"}, {"_id", document->id}, {"_score", score}, {"_source", std::move(source)}});
  }
  const double max_score = scored.empty() ? 0.0 : scored.front().first;
  reply(response, 200,
        {{"took", 1},
         {"timed_out", false},
         {"hits", {{"total", {{"value", hits.size()}, {"relation", "eq"}}}, {"max_score", max_score}, {"hits", hits}}}});
}

}  // namespace quor::testing
