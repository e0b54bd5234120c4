#include "quor/pipeline/semantic_router.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/datastore/elasticsearch_vector_data_store.h"
#include "quor/datastore/in_memory_vector_data_store.h"
#include "quor/inference/builder/build_em_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/testing/elasticsearch_stand_in.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/twelvelabs_stand_in.h"

namespace quor::pipeline {
namespace {

using testing::TwelveLabsStandIn;

std::size_t utterance_count(const AurelioSemanticRouter& router) {
  std::size_t n = 0;
  for (const auto& r : router.routes()) n += r.utterances.size();
  return n;
}

std::size_t text_inputs(const TwelveLabsStandIn& stand_in) {
  std::size_t n = 0;
  for (const auto& r : stand_in.received()) n += r.input_type == "text";
  return n;
}

class SemanticRouterTest : public ::testing::Test {
 protected:
  TwelveLabsStandIn embed;
  testing::ScopedEnv env{{{"TWELVE_LABS_BASE_URL", embed.base_url()},
                          {"TWELVE_LABS_API_KEY", std::string(TwelveLabsStandIn::API_KEY)},
                          {"ELASTIC_API_KEY", std::nullopt}}};
  inference::AttachmentPtr image = inference::Attachment::from_bytes(testing::make_png(200, 160));
};

TEST_F(SemanticRouterTest, IndexesOnceThenTakesTheNearestUtterancesRoute) {
  auto router = AurelioSemanticRouter::from_preset("image", "multimodal");
  EXPECT_EQ(router->valid_routes().size(), 13u);
  EXPECT_EQ(router->default_route(), "general_image");
  EXPECT_EQ(router->batch_size(), 10u);
  EXPECT_EQ(router->encoder()->em_invoker()->model_id().to_string(), DEFAULT_ROUTER_EMBEDDING_MODEL);
  EXPECT_TRUE(std::dynamic_pointer_cast<datastore::InMemoryVectorDataStore>(router->data_store()));
  EXPECT_EQ(embed.server().request_count(), 0u);  // building sends nothing

  embed.embed_images_as("a flowchart of boxes joined by arrows");
  EXPECT_EQ(core::syncify(router->route(image)), "diagram");
  embed.embed_images_as("a spreadsheet");
  EXPECT_EQ(core::syncify(router->route(image)), "table");
  EXPECT_EQ(text_inputs(embed), utterance_count(*router));
  EXPECT_EQ(embed.received().size(), utterance_count(*router) + 2);
  EXPECT_EQ(embed.received().back().input_type, "image");
}

// Concurrent first calls share one indexing.
TEST_F(SemanticRouterTest, ConcurrentFirstCallsAwaitTheSameIndexing) {
  auto router = AurelioSemanticRouter::from_preset("image", "multimodal", {{"batch_size", 7}});
  embed.embed_images_as("a pie chart of shares");
  asio::io_context ctx;
  std::vector<std::string> routes;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        ctx, [&]() -> core::Task<void> { routes.push_back(co_await router->route(image)); }, asio::detached);
  }
  ctx.run();
  EXPECT_EQ(routes, (std::vector<std::string>{"chart", "chart", "chart"}));
  EXPECT_EQ(text_inputs(embed), utterance_count(*router));
}

TEST_F(SemanticRouterTest, AFailedIndexingIsTriedAgain) {
  core::Mapping config{{"retry_config", testing::fast_retry_config(0).to_value()}};
  auto encoder = std::make_shared<EMInvokerEncoder>(inference::build_em_invoker(
      core::Options{{"model_id", DEFAULT_ROUTER_EMBEDDING_MODEL}, {"config", config}}));
  auto router = AurelioSemanticRouter::from_preset("image", "multimodal", {{"encoder", encoder_value(encoder)}});
  EXPECT_EQ(router->encoder(), encoder);
  embed.queue_answer(500, R"({"error":{"code":"internal","message":"boom"}})");
  EXPECT_THROW(core::syncify(router->route(image)), inference::BaseInvokerError);
  embed.embed_images_as("a hierarchy of roles and teams");
  EXPECT_EQ(core::syncify(router->route(image)), "organization_chart");
}

TEST_F(SemanticRouterTest, ElasticsearchStoreHoldsTheUtterancesOnce) {
  testing::ElasticsearchStandIn es;
  auto encoder = std::make_shared<EMInvokerEncoder>(inference::build_em_invoker(DEFAULT_ROUTER_EMBEDDING_MODEL));
  auto store = std::make_shared<datastore::ElasticsearchVectorDataStore>("routes", es.url(), encoder->em_invoker());
  auto router = AurelioSemanticRouter::from_preset(
      "image", "multimodal",
      {{"encoder", encoder_value(encoder)}, {"batch_size", 4}, {"data_store", data_store_value(store, "ElasticsearchVectorDataStore")}});
  EXPECT_EQ(router->data_store(), store);
  EXPECT_EQ(router->batch_size(), 4u);
  EXPECT_EQ(es.server().request_count(), 0u);
  embed.embed_images_as("a technical drawing with dimensions");
  EXPECT_EQ(core::syncify(router->route(image)), "engineering_drawing");
  EXPECT_EQ(core::syncify(router->route(image)), "engineering_drawing");
  EXPECT_EQ(es.dims("routes"), TwelveLabsStandIn::DIMENSIONS);
  const auto documents = es.documents("routes");
  EXPECT_EQ(documents.size(), utterance_count(*router));
  EXPECT_TRUE(std::any_of(documents.begin(), documents.end(), [](const auto& d) {
    return d.id == "diagram-0" && d.label == "diagram" && d.text == "a flowchart of boxes joined by arrows";
  }));
  std::size_t bulks = 0, searches = 0;
  for (const auto& r : es.server().requests()) {
    bulks += r.path == "/_bulk";
    searches += r.path == "/routes/_search";
  }
  EXPECT_EQ(bulks, 1u);
  EXPECT_EQ(searches, 2u);
}

TEST_F(SemanticRouterTest, PresetOptionsAreChecked) {
  EXPECT_THROW(AurelioSemanticRouter::from_preset("image", "multimodal", {{"top_k", 3}}), core::TypeError);
  EXPECT_THROW(AurelioSemanticRouter::from_preset("image", "multimodal", {{"batch_size", 0}}), core::ValueError);
  EXPECT_THROW(AurelioSemanticRouter::from_preset("image", "multimodal", {{"batch_size", "10"}}), core::TypeError);
  EXPECT_THROW(AurelioSemanticRouter::from_preset("image", "multimodal", {{"encoder", 1}}), core::TypeError);
  EXPECT_THROW(AurelioSemanticRouter::from_preset("video", "multimodal"), core::ValueError);
  EXPECT_THROW(AurelioSemanticRouter::from_preset("image", "domain_specific"), core::ValueError);
  auto none = AurelioSemanticRouter::from_preset("image", "multimodal",
                                                 {{"encoder", nullptr}, {"batch_size", nullptr}, {"data_store", nullptr}});
  EXPECT_EQ(none->batch_size(), 10u);
  // Vectors of two models never meet in one store.
  testing::ElasticsearchStandIn es;
  auto other = inference::build_em_invoker("openai/" + es.url(false) + ":text-embedding-3-small");
  auto store = std::make_shared<datastore::ElasticsearchVectorDataStore>("routes", es.url(), other);
  EXPECT_THROW(AurelioSemanticRouter::from_preset("image", "multimodal",
                                                  {{"data_store", data_store_value(store, "ElasticsearchVectorDataStore")}}),
               core::ValueError);
}

// Batches of the encoder are visible on an endpoint that takes many texts per request.
TEST(EMInvokerEncoderTest, SendsBatchesOfBatchSizeInOrder) {
  testing::LoopbackServer server;
  std::vector<std::size_t> sizes;
  server.route("POST", "/v1/embeddings", [&](const testing::RecordedRequest& request, testing::ScriptedResponse& response) {
    const auto inputs = core::Json::parse(request.body)["input"];
    sizes.push_back(inputs.size());
    core::Json data = core::Json::array();
    for (std::size_t i = 0; i < inputs.size(); ++i)
      data.push_back({{"index", i}, {"embedding", {static_cast<double>(inputs[i].get<std::string>().size())}}});
    response.content_type = "application/json";
    response.body = core::Json{{"data", data}}.dump();
  });
  EMInvokerEncoder encoder(inference::build_em_invoker("openai/" + server.url("/v1") + ":m"));
  std::vector<inference::EMInput> texts;
  for (int i = 1; i <= 7; ++i) texts.emplace_back(std::string(static_cast<std::size_t>(i), 'x'));
  auto vectors = core::syncify(encoder.encode(texts, 3));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1}));
  ASSERT_EQ(vectors.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(vectors[i], (inference::Embedding{static_cast<double>(i + 1)}));
  EXPECT_THROW(core::syncify(encoder.encode(texts, 0)), core::ValueError);
  EXPECT_THROW(EMInvokerEncoder(nullptr), core::TypeError);
}

}  // namespace
}  // namespace quor::pipeline
