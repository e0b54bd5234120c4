#include "quor/clients/elasticsearch/elasticsearch_client.h"

#include <gtest/gtest.h>

#include "quor/core/base64.h"
#include "quor/core/parse_json.h"
#include "quor/core/redact.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/error_message.h"
#include "quor/testing/elasticsearch_stand_in.h"
#include "quor/testing/env_guard.h"

namespace quor::clients::elasticsearch {
namespace {

using quor::testing::message_of;

using testing::ElasticsearchStandIn;

class ElasticsearchClientTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{{"ELASTIC_API_KEY", std::nullopt}}};
  ElasticsearchStandIn stand_in;
};

TEST_F(ElasticsearchClientTest, IndexBulkAndSearchOverTheWire) {
  ElasticsearchClient client(stand_in.url());
  EXPECT_EQ(client.base_url(), stand_in.url(false));
  EXPECT_FALSE(core::syncify(client.index_exists("routes")));
  core::syncify(client.create_vector_index("routes", 3));
  EXPECT_TRUE(core::syncify(client.index_exists("routes")));
  EXPECT_EQ(stand_in.dims("routes"), 3u);
  // Created meanwhile by someone else: still fine.
  core::syncify(client.create_vector_index("routes", 3));

  std::vector<VectorDocument> documents = {{"chart-0", "a bar chart", "chart", {1, 0, 0}},
                                           {"chart-1", "a pie chart", "chart", {0.8, 0.6, 0}},
                                           {"table-0", "a table", "table", {0, 0, 1}}};
  core::syncify(client.bulk_index("routes", documents));
  auto hits = core::syncify(client.knn_search("routes", {1, 0, 0}, 2));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, "chart-0");
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0);
  EXPECT_DOUBLE_EQ(hits[0].similarity, 1.0);
  EXPECT_EQ(hits[1].label, "chart");
  EXPECT_NEAR(hits[1].similarity, 0.8, 1e-12);
  EXPECT_EQ(hits[1].text, "a pie chart");

  const auto requests = stand_in.server().requests();
  const std::string basic = "Basic " + core::base64_encode(std::string(ElasticsearchStandIn::USER) + ":" +
                                                           ElasticsearchStandIn::PASSWORD);
  for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), basic) << r.target;
  auto bulk = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/_bulk"; });
  ASSERT_NE(bulk, requests.end());
  EXPECT_EQ(bulk->param("refresh"), "wait_for");
  EXPECT_EQ(bulk->header("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(std::count(bulk->body.begin(), bulk->body.end(), '\n'), 6);
  EXPECT_EQ(bulk->body.back(), '\n');
  EXPECT_EQ(core::Json::parse(bulk->body.substr(0, bulk->body.find('\n'))),
            (core::Json{{"index", {{"_index", "routes"}, {"_id", "chart-0"}}}}));
  const auto& search = requests.back();
  const auto body = core::Json::parse(search.body);
  EXPECT_EQ(body["knn"]["k"], 2);
  EXPECT_GE(body["knn"]["num_candidates"].get<int>(), 2);
  EXPECT_EQ(body["size"], 2);
  EXPECT_EQ(body["_source"], (core::Json{"text", "label"}));
  const auto put = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "PUT"; });
  EXPECT_EQ(core::Json::parse(put->body)["mappings"]["properties"]["embedding"],
            (core::Json{{"type", "dense_vector"}, {"dims", 3}, {"index", true}, {"similarity", "cosine"}}));
}

// A bulk answer is 200 even when items fail; the first failed one is named.
TEST_F(ElasticsearchClientTest, FailedBulkItemAndErrorAnswersAreErrors) {
  ElasticsearchClient client(stand_in.url());
  core::syncify(client.create_vector_index("routes", 2));
  std::vector<VectorDocument> documents = {{"ok-0", "fine", "a", {1, 0}}, {"bad-1", "short", "a", {1}}};
  std::string message = message_of([&] { core::syncify(client.bulk_index("routes", documents)); });
  EXPECT_NE(message.find("'bad-1'"), std::string::npos) << message;
  EXPECT_NE(message.find("document_parsing_exception"), std::string::npos) << message;

  try {
    core::syncify(client.knn_search("missing", {1, 0}, 1));
    FAIL();
  } catch (const ElasticsearchError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.error_type(), "index_not_found_exception");
    EXPECT_STREQ(e.what(), "Elasticsearch answered HTTP 404 (index_not_found_exception): no such index [missing]");
  }
  ElasticsearchClient anonymous(stand_in.url(false));
  message = message_of([&] { core::syncify(anonymous.knn_search("routes", {1, 0}, 1)); });
  EXPECT_NE(message.find("HTTP 401 (security_exception)"), std::string::npos) << message;
  // HEAD answers carry no body: the status alone.
  EXPECT_EQ(message_of([&] { core::syncify(anonymous.index_exists("routes")); }), "Elasticsearch answered HTTP 401");
}

TEST_F(ElasticsearchClientTest, CredentialsOnlyOverHttpsOrToLoopback) {
  env.set("ELASTIC_API_KEY", ElasticsearchStandIn::API_KEY);
  ElasticsearchClient with_key(stand_in.url(false));
  EXPECT_FALSE(core::syncify(with_key.index_exists("routes")));
  EXPECT_EQ(stand_in.server().requests().back().header("Authorization"),
            "ApiKey " + std::string(ElasticsearchStandIn::API_KEY));

  for (const char* url : {"http://elastic:s3cret@es.example.com:9200", "http://es.example.com:9200"}) {
    std::string message = message_of([&] { ElasticsearchClient client(url); });
    EXPECT_NE(message.find("must be https"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find(ElasticsearchStandIn::API_KEY), std::string::npos) << message;
  }
  env.unset("ELASTIC_API_KEY");
  EXPECT_NO_THROW(ElasticsearchClient("http://es.example.com:9200"));
  EXPECT_NO_THROW(ElasticsearchClient("https://elastic:s3cret@es.example.com:9200"));
  EXPECT_THROW(ElasticsearchClient("ftp://es.example.com"), core::ValueError);
}

// A peer may quote the credentials it was sent, in any form, and at any
// length: neither reaches a message.
TEST(ElasticsearchErrorMessageTest, MasksEveryFormOfTheCredentialsAndCutsLongReasons) {
  testing::ScopedEnv env{{{"ELASTIC_API_KEY", std::nullopt}}};
  testing::LoopbackServer server;
  const std::string token = core::base64_encode("elastic:s3cr+t");  // padded
  ASSERT_EQ(token.back(), '=');
  const std::string unpadded = token.substr(0, token.find('='));
  // Written with a lower-case escape, unlike the client's own encoding.
  const std::string written = "s3cr%2bt";
  const std::string url = "http://elastic:" + written + "@127.0.0.1:" + std::to_string(server.port());
  const std::vector<std::string> forms = {token, unpadded, "s3cr+t", written, "elastic:s3cr+t"};
  std::string long_reason;
  while (long_reason.size() < (4u << 20)) long_reason += "failed to parse field [text] ";

  struct Case {
    bool bulk;
    int status;
    std::string error;  // the JSON of the error member
  };
  auto reason = [](const std::string& text) { return core::Json{{"type", "security_exception"}, {"reason", text}}.dump(); };
  const std::vector<Case> cases = {
      {false, 401, reason("unable to authenticate with header [Authorization: Basic " + token + "]")},
      {false, 401, reason("no such user [elastic] with token [" + unpadded + "]")},
      {false, 401, reason("password [s3cr+t] is wrong")},
      {false, 400, reason("bad URL http://elastic:" + written + "@es:9200")},
      {false, 500, core::Json("credentials elastic:s3cr+t refused").dump()},
      {false, 400, reason(long_reason)},
      {true, 400, reason("document quotes Basic " + token)},
      {true, 400, reason(long_reason)},
  };
  ElasticsearchClient client(url);
  for (const auto& c : cases) {
    std::string message;
    if (c.bulk) {
      const std::string item = R"({"index":{"_id":"d","status":400,"error":)" + c.error + "}}";
      server.respond_json("POST", "/_bulk", R"({"errors":true,"items":[{"index":{"_id":"ok","status":201}},)" + item + "]}");
      message = message_of([&] { core::syncify(client.bulk_index("routes", {{"d", "t", "l", {1}}})); });
      EXPECT_NE(message.find("document 'd' (status 400, security_exception)"), std::string::npos) << message;
    } else {
      server.respond_json("POST", "/routes/_search", R"({"error":)" + c.error + "}", c.status);
      message = message_of([&] { core::syncify(client.knn_search("routes", {1}, 1)); });
      EXPECT_TRUE(message.starts_with("Elasticsearch answered HTTP " + std::to_string(c.status))) << message;
    }
    for (const auto& form : forms) EXPECT_EQ(message.find(form), std::string::npos) << form << " in " << message;
    EXPECT_LT(message.size(), 4 * core::SHOWN_ANSWER_LENGTH) << c.error.substr(0, 100);
    if (c.error.find(long_reason) != std::string::npos) {
      EXPECT_TRUE(message.ends_with("…")) << message.substr(0, 100);
    }
  }

  env.set("ELASTIC_API_KEY", ElasticsearchStandIn::API_KEY);
  ElasticsearchClient with_key(server.url("/"));
  server.respond_json("POST", "/routes/_search",
                      R"({"error":{"type":"security_exception","reason":"api key [)" +
                          std::string(ElasticsearchStandIn::API_KEY) + R"(] is expired"}})",
                      401);
  const std::string message = message_of([&] { core::syncify(with_key.knn_search("routes", {1}, 1)); });
  EXPECT_EQ(message, "Elasticsearch answered HTTP 401 (security_exception): api key [REDACTED] is expired");
}

// The search reads each hit's id, score, text and label and nothing else:
// however long a vector a hit's _source carries, and however many hits
// beyond k come back.
TEST(ElasticsearchSearchAnswerTest, KeepsOnlyWhatAHitIsMadeOf) {
  testing::ScopedEnv env{{{"ELASTIC_API_KEY", std::nullopt}}};
  testing::LoopbackServer server;
  std::string vector = "[0.5";
  for (int i = 0; i < 100000; ++i) vector += ",0.25";
  vector += "]";
  server.respond_json("POST", "/routes/_search",
                      R"({"took":1,"hits":{"total":{"value":3},"hits":[)"
                      R"({"_id":"a","_score":0.9,"_source":{"text":"first","label":"x","embedding":)" + vector + R"(}},)"
                      R"({"_id":"b","_score":"high","_source":{"text":"no score"}},)"
                      R"({"_id":"c","_score":0.7,"_source":{"label":"y","extra":{"deep":[1,2]}}},)"
                      R"({"_id":"d","_score":0.6,"_source":{"text":"beyond k"}}]}})");
  ElasticsearchClient client(server.url("/"));
  const auto hits = core::syncify(client.knn_search("routes", {1}, 3));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, "a");
  EXPECT_EQ(hits[0].text, "first");
  EXPECT_EQ(hits[0].label, "x");
  EXPECT_DOUBLE_EQ(hits[0].similarity, 0.8);
  EXPECT_EQ(hits[1].id, "c");
  EXPECT_EQ(hits[1].text, "");
  EXPECT_EQ(hits[1].label, "y");

  for (const char* body : {R"({"hits":{"total":0}})", R"({"hits":[]})", "[1]", "not json"}) {
    server.respond_json("POST", "/routes/_search", body);
    EXPECT_THROW(core::syncify(client.knn_search("routes", {1}, 3)), ElasticsearchError) << body;
  }
}

// A peer answering JSON nested far deeper than any real answer.
TEST(ElasticsearchDeepAnswerTest, IsAnErrorNotACrash) {
  testing::ScopedEnv env{{{"ELASTIC_API_KEY", std::nullopt}}};
  testing::LoopbackServer server;
  const std::string deep = "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + ", \"b\": 1}";
  server.respond("POST", "/routes/_search", 200, deep, "application/json");
  ElasticsearchClient client(server.url("/"));
  EXPECT_EQ(message_of([&] { core::syncify(client.knn_search("routes", {1}, 1)); }), core::JSON_TOO_DEEP_MESSAGE);
}

TEST(ElasticsearchIndexNameTest, RefusesNamesThatWouldBendThePath) {
  for (const char* name : {"routes", "quor-router.v2", "a+b", "x_1"}) EXPECT_NO_THROW(check_index_name(name)) << name;
  for (const char* name : {"", ".", "..", "Routes", "a/b", "../_bulk", "a b", "a?b", "a#b", "a:b", "_x", "-x", "+x", "a,b",
                           "a*b", "a\"b", "a<b", "a|b", "a\\b"})
    EXPECT_THROW(check_index_name(name), core::ValueError) << name;
  EXPECT_THROW(check_index_name(std::string(256, 'a')), core::ValueError);
}

}  // namespace
}  // namespace quor::clients::elasticsearch
