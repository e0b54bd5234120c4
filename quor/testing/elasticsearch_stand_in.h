// A loopback stand-in for the vector side of Elasticsearch 8.x, in memory:
// index existence and creation with a dense_vector mapping, NDJSON bulk
// indexing visible after a refresh, and exact cosine kNN search scored as
// (1 + cos) / 2. It checks credentials, framing and parameters the way the
// server does; the loopback server records every request.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quor/core/value.h"
#include "quor/testing/loopback_server.h"

namespace quor::testing {

class ElasticsearchStandIn {
 public:
  static constexpr const char* USER = "elastic";
  static constexpr const char* PASSWORD = "pa@ss:w+rd";  // needs percent-encoding in a URL
  static constexpr const char* API_KEY = "es-test-api-key";

  // Requests need "Authorization: Basic" of USER and PASSWORD or
  // "ApiKey <API_KEY>"; others get 401 security_exception.
  ElasticsearchStandIn();

  // "http://elastic:pa%40ss%3Aw%2Brd@127.0.0.1:<port>"; without credentials
  // when `with_credentials` is false.
  std::string url(bool with_credentials = true) const;
  LoopbackServer& server() noexcept { return server_; }

  struct Document {
    std::string id;
    std::string text;
    std::string label;
    std::vector<double> embedding;
  };
  // The searchable documents of an index, by id.
  std::vector<Document> documents(const std::string& index) const;
  // The dims an index was created with; 0 when it does not exist.
  std::size_t dims(const std::string& index) const;

 private:
  struct Index {
    std::size_t dims = 0;
    std::map<std::string, Document> visible;
    std::map<std::string, Document> pending;
  };
  void answer(const RecordedRequest& request, ScriptedResponse& response);
  void answer_bulk(const RecordedRequest& request, ScriptedResponse& response);
  void answer_search(Index& index, const RecordedRequest& request, ScriptedResponse& response);

  mutable std::mutex mutex_;
  std::map<std::string, Index> indexes_;
  std::set<std::string> busy_seen_;
  LoopbackServer server_;
};

}  // namespace quor::testing
