#include "quor/multimodal/builder/helper/build_router.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/retry.h"
#include "quor/datastore/elasticsearch_vector_data_store.h"
#include "quor/datastore/in_memory_vector_data_store.h"
#include "quor/inference/builder/build_em_invoker.h"
#include "quor/testing/elasticsearch_stand_in.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/twelvelabs_stand_in.h"

namespace quor::multimodal::builder::helper {
namespace {

using modality_transformer::schema::RouterConfig;
using testing::TwelveLabsStandIn;

constexpr const char* kLogger = "quor_multimodal.builder.helper.build_router";

// The default router configuration of the standard transformer.
RouterConfig default_record() {
  RouterConfig config;
  config.model_params = {{"config", core::Mapping{{"retry_config", core::Mapping{{"max_attempts", 2}, {"timeout", 300}}}}}};
  return config;
}

std::shared_ptr<pipeline::AurelioSemanticRouter> semantic(const pipeline::RouterPtr& router) {
  auto out = std::dynamic_pointer_cast<pipeline::AurelioSemanticRouter>(router);
  EXPECT_TRUE(out);
  return out;
}

class BuildRouterTest : public ::testing::Test {
 protected:
  TwelveLabsStandIn embed;
  testing::ElasticsearchStandIn es;
  testing::ScopedEnv env{{{"TWELVE_LABS_BASE_URL", embed.base_url()},
                          {"TWELVE_LABS_API_KEY", std::string(TwelveLabsStandIn::API_KEY)},
                          {"ELASTIC_API_KEY", std::nullopt}}};
};

TEST_F(BuildRouterTest, DefaultRecordGivesTheSemanticRouterWithItsRetrySetting) {
  const RouterConfig record = default_record();
  const core::Mapping params_before = record.model_params;
  auto first = semantic(build_router(record));
  auto second = semantic(build_router(record));
  EXPECT_NE(first, second);
  EXPECT_EQ(record.model_params, params_before);
  EXPECT_TRUE(record.model_params.at("config").as_mapping().at("retry_config").is_mapping());

  const auto& invoker = first->encoder()->em_invoker();
  EXPECT_EQ(invoker->model_id().to_string(), "twelvelabs/marengo3.0");
  core::RetryConfig expected = core::RetryConfig::from_mapping({{"max_attempts", 2}, {"timeout", 300}});
  EXPECT_EQ(invoker->config().retry, expected);
  EXPECT_EQ(invoker->config().retry.max_attempts(), 2);
  EXPECT_EQ(first->batch_size(), 10u);
  EXPECT_TRUE(std::dynamic_pointer_cast<datastore::InMemoryVectorDataStore>(first->data_store()));
  EXPECT_EQ(embed.server().request_count(), 0u);
}

TEST_F(BuildRouterTest, ModelParamsPassThroughAndModelIdWins) {
  // Without a non-empty retry mapping the invoker builder gets the
  // parameters as they are.
  for (core::Mapping params : {core::Mapping{{"config", core::Mapping{}}},
                               core::Mapping{{"config", core::Mapping{{"retry_config", core::Mapping{}}}}}}) {
    RouterConfig record;
    record.model_params = params;
    const auto direct = inference::build_em_invoker(DEFAULT_ROUTER_EMBEDDING_MODEL, params);
    EXPECT_EQ(semantic(build_router(record))->encoder()->em_invoker()->config().retry, direct->config().retry);
  }
  RouterConfig record;
  record.model_id = "google/gemini-embedding-001";
  EXPECT_EQ(semantic(build_router(record))->encoder()->em_invoker()->model_id().to_string(), "google/gemini-embedding-001");
  record.model_params = {{"model_id", "twelvelabs/marengo3.0"}};
  EXPECT_EQ(semantic(build_router(record))->encoder()->em_invoker()->model_id().to_string(), "twelvelabs/marengo3.0");
  record.model_params = {{"dimensions", 3}};
  EXPECT_THROW(build_router(record), core::TypeError);
}

// A store comes only with both Elasticsearch values; with one alone routing
// sends the store nothing.
TEST_F(BuildRouterTest, ElasticsearchStoreNeedsUrlAndIndex) {
  RouterConfig record;
  record.es_url = es.url();
  auto url_only = semantic(build_router(record));
  EXPECT_TRUE(std::dynamic_pointer_cast<datastore::InMemoryVectorDataStore>(url_only->data_store()));
  embed.embed_images_as("a spreadsheet");
  EXPECT_EQ(core::syncify(url_only->route(inference::Attachment::from_bytes(testing::make_png(150, 150)))), "table");
  EXPECT_EQ(es.server().request_count(), 0u);

  record.es_url.reset();
  record.es_index_name = "routes";
  EXPECT_TRUE(std::dynamic_pointer_cast<datastore::InMemoryVectorDataStore>(semantic(build_router(record))->data_store()));

  record.es_url = es.url();
  testing::LogCapture logs(kLogger);
  auto with_store = semantic(build_router(record));
  auto store = std::dynamic_pointer_cast<datastore::ElasticsearchVectorDataStore>(with_store->data_store());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->index_name(), "routes");
  EXPECT_EQ(store->embedding(), with_store->encoder()->em_invoker());
  EXPECT_EQ(es.server().request_count(), 0u);
  const auto texts = logs.texts_at(core::DEBUG);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Building router with multimodal preset and model_id='twelvelabs/marengo3.0', es_url='" +
                          core::redact_url(es.url()) + "', es_index='routes'");
  EXPECT_EQ(texts[0].find("pa%40ss"), std::string::npos);
  EXPECT_EQ(texts[1], "Router built successfully");

  // Routing indexes the utterances into that index once, then searches it.
  embed.embed_images_as("a spreadsheet");
  const core::Bytes image = testing::make_png(150, 150);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(core::syncify(with_store->route(inference::Attachment::from_bytes(image))), "table");
  std::size_t utterances = 0;
  for (const auto& route : with_store->routes()) utterances += route.utterances.size();
  EXPECT_EQ(es.documents("routes").size(), utterances);
  std::size_t bulks = 0;
  for (const auto& request : es.server().requests()) bulks += request.path == "/_bulk";
  EXPECT_EQ(bulks, 1u);
}

TEST_F(BuildRouterTest, DomainSpecificIgnoresTheEmbeddingFields) {
  testing::ScopedEnv lm{{{"DEFAULT_ROUTER_LM_MODEL_ID", std::nullopt}}};
  RouterConfig record = default_record();
  record.preset = ModalityTransformerRouterPreset::DOMAIN_SPECIFIC;
  record.es_url = "http://es.example.com";
  record.es_index_name = "x";
  record.batch_size = 0;
  testing::LogCapture logs(kLogger);
  auto router = std::dynamic_pointer_cast<pipeline::LMBasedRouter>(build_router(record));
  ASSERT_TRUE(router);
  EXPECT_EQ(router->lm_invoker()->model_id().to_string(), "google/gemini-2.5-flash");
  EXPECT_EQ(logs.texts_at(core::DEBUG), (std::vector<std::string>{"Building domain specific router", "Router built successfully"}));
}

TEST_F(BuildRouterTest, UnknownPresetAndMissingPackages) {
  RouterConfig record;
  record.preset = modality_transformer::schema::EnumField<ModalityTransformerRouterPreset>("semantic");
  try {
    build_router(record);
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Unsupported router preset: semantic. Supported presets: [<ModalityTransformerRouterPreset.MULTIMODAL: "
                 "'multimodal'>, <ModalityTransformerRouterPreset.DOMAIN_SPECIFIC: 'domain_specific'>]");
  }
  {
    core::ScopedUnavailablePackages off({"quor_pipeline"});
    try {
      build_router(record);
      FAIL();
    } catch (const core::ImportError& e) {
      EXPECT_EQ(e.extra(), "router");
    }
  }
  core::ScopedUnavailablePackages off({"quor_datastore"});
  testing::LogCapture logs(kLogger);
  try {
    build_router(RouterConfig{});
    FAIL();
  } catch (const core::ImportError& e) {
    EXPECT_STREQ(e.what(), "cannot import name 'ElasticsearchVectorDataStore' from 'quor_datastore'");
  }
  EXPECT_EQ(logs.size(), 0u);
  record.preset = ModalityTransformerRouterPreset::DOMAIN_SPECIFIC;
  EXPECT_TRUE(build_router(record));
  EXPECT_EQ(_get_router_registry().keys(), (std::vector<std::string>{"multimodal", "domain_specific"}));
}

}  // namespace
}  // namespace quor::multimodal::builder::helper
