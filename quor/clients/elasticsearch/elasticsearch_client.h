// A REST client for the vector side of Elasticsearch 8.x: one index of
// documents {"text", "label", "embedding"} with a cosine dense_vector mapping,
// bulk indexing made visible at once, and approximate kNN search. No retries:
// every failure reaches the caller. One instance may serve several
// coroutines and threads at once; it never changes after construction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/parse_json.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::clients::elasticsearch {

inline constexpr double DEFAULT_CLIENT_TIMEOUT = 30.0;

// A non-2xx answer, or a bulk answer with failed items. The message names
// the status, the error type and reason (or the first failed item), each cut
// as core::shown_answer cuts a peer's text; neither it nor the type holds
// the credentials sent, in any form the client sent them.
class ElasticsearchError : public virtual core::RuntimeError {
 public:
  ElasticsearchError(long status, std::string type, std::string message)
      : core::Exception(std::move(message)), status_(status), type_(std::move(type)) {}
  std::string type_name() const override { return "ElasticsearchError"; }
  long status() const noexcept { return status_; }
  const std::string& error_type() const noexcept { return type_; }

 private:
  long status_;
  std::string type_;
};

struct VectorDocument {
  std::string id{};
  std::string text{};
  std::string label{};
  std::vector<double> embedding{};
};

struct VectorHit {
  std::string id{};
  std::string text{};
  std::string label{};
  double score = 0;       // Elasticsearch's _score, (1 + cos) / 2
  double similarity = 0;  // the cosine, 2 * score - 1
};

class ElasticsearchClient {
 public:
  // `url` is the cluster's base URL. Its user info, percent-decoded, becomes
  // Basic credentials; without it ELASTIC_API_KEY, when set, is sent as
  // "ApiKey <key>". ValueError for a URL that is not http(s), and for
  // credentials bound for a URL other than https or plain http to a loopback
  // host (the URL shown redacted).
  explicit ElasticsearchClient(const std::string& url, double timeout = DEFAULT_CLIENT_TIMEOUT);

  // The base URL without user info.
  const std::string& base_url() const noexcept { return base_url_; }

  // HEAD /{index}: 200 is true, 404 false.
  core::Task<bool> index_exists(std::string index) const;
  // PUT /{index} with the three fields, "embedding" a dense_vector of `dims`
  // numbers, indexed, cosine similarity. An index created meanwhile
  // (resource_already_exists_exception) counts as created.
  core::Task<void> create_vector_index(std::string index, std::size_t dims) const;
  // POST /_bulk?refresh=wait_for, one "index" action per document, so the
  // documents are searchable when it returns. An answer with "errors": true
  // is an ElasticsearchError naming the first failed item.
  core::Task<void> bulk_index(std::string index, std::vector<VectorDocument> documents) const;
  // POST /{index}/_search with knn over "embedding" (k and num_candidates
  // both sent, size = k, the vector left out of _source); hits best first,
  // at most k. Only the hits' ids, scores, texts and labels are read out of
  // the answer; nothing else of it is built.
  core::Task<std::vector<VectorHit>> knn_search(std::string index, std::vector<double> vector, std::size_t k) const;

 private:
  core::HttpRequest make_request(std::string method, std::string path, std::string body,
                                 std::string content_type) const;
  [[noreturn]] void fail(const core::HttpResponse& response) const;
  core::Value checked_value(const core::HttpResponse& response, const core::JsonSelection& keep) const;
  // A peer's text fit for a message: every form of the credentials sent
  // masked, cut to a message's length.
  std::string shown(std::string_view text) const;
  static std::string index_path(const std::string& index);

  std::string base_url_;
  std::optional<std::string> authorization_;
  std::vector<std::string> secrets_;  // the credentials, as sent and as given
  double timeout_;
};

// ValueError unless `name` is a valid index name: lower case, none of
// \ / * ? " < > | , # : or a blank, no leading - _ +, not "." or "..", at
// most 255 bytes.
void check_index_name(const std::string& name);

}  // namespace quor::clients::elasticsearch
