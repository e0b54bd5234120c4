#include "quor/datastore/elasticsearch_vector_data_store.h"
#include "quor/datastore/in_memory_vector_data_store.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/testing/elasticsearch_stand_in.h"
#include "quor/testing/env_guard.h"

namespace quor::datastore {
namespace {

using testing::ElasticsearchStandIn;

std::vector<VectorRecord> sample_records() {
  return {{"chart-0", "a bar chart", "chart", {1, 0, 0}},
          {"chart-1", "a pie chart", "chart", {0.6, 0.8, 0}},
          {"table-0", "a table", "table", {0, 0, 1}},
          {"twin-0", "same as chart-0", "twin", {2, 0, 0}}};
}

std::vector<std::string> ids(const std::vector<ScoredRecord>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.id);
  return out;
}

TEST(InMemoryVectorDataStoreTest, NearestFirstTiesInInsertionOrderReplacedById) {
  InMemoryVectorDataStore store;
  core::syncify(store.upsert(sample_records()));
  auto hits = core::syncify(store.query({1, 0, 0}, 3));
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"chart-0", "twin-0", "chart-1"}));
  EXPECT_DOUBLE_EQ(hits[0].similarity, 1.0);
  EXPECT_DOUBLE_EQ(hits[2].similarity, 0.6);
  EXPECT_EQ(hits[2].label, "chart");

  std::vector<VectorRecord> replacement = {{"chart-0", "now a table", "table", {0, 0, 1}}};
  core::syncify(store.upsert(std::move(replacement)));
  EXPECT_EQ(store.size(), 4u);
  EXPECT_EQ(ids(core::syncify(store.query({0, 0, 1}, 2))), (std::vector<std::string>{"chart-0", "table-0"}));
  std::vector<VectorRecord> wrong = {{"x", "x", "x", {1, 0}}};
  EXPECT_THROW(core::syncify(store.upsert(std::move(wrong))), core::ValueError);
  EXPECT_TRUE(core::syncify(InMemoryVectorDataStore().query({1, 0, 0}, 5)).empty());
}

TEST(ElasticsearchVectorDataStoreTest, CreatesItsIndexOnceAndSearchesByCosine) {
  testing::ScopedEnv env{{{"ELASTIC_API_KEY", std::nullopt}}};
  ElasticsearchStandIn stand_in;
  ElasticsearchVectorDataStore store("quor-routes", stand_in.url(), nullptr);
  EXPECT_EQ(stand_in.server().request_count(), 0u);
  core::syncify(store.upsert(sample_records()));
  EXPECT_EQ(stand_in.dims("quor-routes"), 3u);
  auto hits = core::syncify(store.query({0, 1, 0}, 2));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, "chart-1");
  EXPECT_NEAR(hits[0].similarity, 0.8, 1e-12);
  EXPECT_EQ(hits[0].text, "a pie chart");

  std::vector<VectorRecord> more = {{"chart-2", "a line chart", "chart", {0, 1, 0}}};
  core::syncify(store.upsert(std::move(more)));
  std::vector<std::string> lines;
  for (const auto& r : stand_in.server().requests()) lines.push_back(r.method + " " + r.path);
  EXPECT_EQ(lines, (std::vector<std::string>{"HEAD /quor-routes", "PUT /quor-routes", "POST /_bulk",
                                             "POST /quor-routes/_search", "POST /_bulk"}));
  EXPECT_EQ(stand_in.documents("quor-routes").size(), 5u);

  // A second store on the existing index does not create it again.
  ElasticsearchVectorDataStore again("quor-routes", stand_in.url(), nullptr);
  stand_in.server().clear_requests();
  core::syncify(again.upsert(sample_records()));
  EXPECT_EQ(stand_in.server().requests().at(1).path, "/_bulk");
  EXPECT_THROW(ElasticsearchVectorDataStore("../_bulk", stand_in.url(), nullptr), core::ValueError);
}

}  // namespace
}  // namespace quor::datastore
