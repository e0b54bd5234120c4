#include "quor/multimodal/builder/helper/build_router.h"

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/imports.h"
#include "quor/core/retry.h"
#include "quor/datastore/elasticsearch_vector_data_store.h"
#include "quor/inference/builder/build_em_invoker.h"
#include "quor/inference/schema/model_id.h"
#include "quor/multimodal/utils/safe_logger.h"

namespace quor::multimodal::builder::helper {
namespace {

using modality_transformer::schema::RouterConfig;

utils::SafeLogger& logger() {
  static const auto log = utils::get_safe_logger("quor_multimodal.builder.helper.build_router");
  return *log;
}

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// The model parameters with a non-empty "config" -> "retry_config" mapping
// replaced by the RetryConfig it describes.
core::Mapping with_retry_config(core::Mapping params) {
  core::Value* config = params.find("config");
  if (config == nullptr || !config->is_mapping()) return params;
  core::Value* retry = config->as_mapping().find("retry_config");
  if (retry == nullptr || !retry->is_mapping() || retry->as_mapping().empty()) return params;
  *retry = core::RetryConfig::from_mapping(retry->as_mapping()).to_value();
  return params;
}

}  // namespace

RouterRegistry _get_router_registry() {
  return {{{ModalityTransformerRouterPreset::MULTIMODAL,
            [](const RouterConfig& config) -> pipeline::RouterPtr { return build_multimodal_router(config); }},
           {ModalityTransformerRouterPreset::DOMAIN_SPECIFIC,
            [](const RouterConfig& config) -> pipeline::RouterPtr { return build_domain_specific_router(config); }}}};
}

pipeline::RouterPtr build_router(const RouterConfig& router_config) {
  core::check_optional_packages("quor_pipeline", "router");
  if (!_get_router_registry().find(router_config.preset.text()))
    throw core::ValueError("Unsupported router preset: " + router_config.preset.text() +
                           ". Supported presets: " + _get_router_registry().keys_repr());
  return (*_get_router_registry().find(router_config.preset.text()))(router_config);
}

std::shared_ptr<pipeline::AurelioSemanticRouter> build_multimodal_router(const RouterConfig& router_config) {
  core::require_class_of("quor_datastore", "ElasticsearchVectorDataStore");
  core::require_class_of("quor_pipeline", "AurelioSemanticRouter");
  core::require_class_of("quor_pipeline", "EMInvokerEncoder");
  // A base URL in the model id or the store URL may carry credentials.
  logger().debug("Building router with multimodal preset and model_id='%s', es_url='%s', es_index='%s'",
                 inference::redacted_model_id(router_config.model_id),
                 router_config.es_url ? core::Value(core::redact_url(*router_config.es_url)) : core::Value(),
                 core::Value(router_config.es_index_name));

  core::Options invoker_options{{"model_id", router_config.model_id}};
  invoker_options.update(with_retry_config(router_config.model_params));
  inference::EMInvokerPtr invoker = inference::build_em_invoker(invoker_options);
  auto encoder = std::make_shared<pipeline::EMInvokerEncoder>(invoker);

  core::Options preset_kwargs{{"encoder", pipeline::encoder_value(encoder)}, {"batch_size", router_config.batch_size}};
  if (non_empty(router_config.es_url) && non_empty(router_config.es_index_name)) {
    auto store = std::make_shared<datastore::ElasticsearchVectorDataStore>(*router_config.es_index_name,
                                                                           *router_config.es_url, invoker);
    preset_kwargs.set("data_store", pipeline::data_store_value(std::move(store), "ElasticsearchVectorDataStore"));
  }
  auto router = pipeline::AurelioSemanticRouter::from_preset(router_config.modality.text(), router_config.preset.text(),
                                                             preset_kwargs);
  logger().debug("Router built successfully");
  return router;
}

std::shared_ptr<pipeline::LMBasedRouter> build_domain_specific_router(const RouterConfig& router_config) {
  core::require_class_of("quor_pipeline", "LMBasedRouter");
  logger().debug("Building domain specific router");
  auto router = pipeline::LMBasedRouter::from_preset(router_config.modality.text(), router_config.preset.text());
  logger().debug("Router built successfully");
  return router;
}

}  // namespace quor::multimodal::builder::helper
