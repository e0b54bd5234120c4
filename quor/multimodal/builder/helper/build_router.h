// Router building: a RouterConfig becomes a ready router of the pipeline
// layer, the semantic router for preset "multimodal" and the LM-based router
// for "domain_specific". Synchronous; sends nothing; the record is never
// changed.
#pragma once

#include <functional>
#include <memory>

#include "quor/multimodal/builder/helper/ordered_table.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_transformer/schema/router_config.h"
#include "quor/pipeline/lm_based_router.h"
#include "quor/pipeline/semantic_router.h"

namespace quor::multimodal::builder::helper {

using RouterBuilder = std::function<pipeline::RouterPtr(const modality_transformer::schema::RouterConfig&)>;
using RouterRegistry = OrderedTable<ModalityTransformerRouterPreset, RouterBuilder>;

// Checks the "router" extra (quor_pipeline), then builds by the record's
// preset; ValueError "Unsupported router preset: {preset}. Supported presets:
// {supported}" for a preset text that is not in the registry.
pipeline::RouterPtr build_router(const modality_transformer::schema::RouterConfig& router_config);

// The semantic router: an embedding invoker for model_id and model_params
// (a nested "config" -> "retry_config" mapping becomes a RetryConfig), its
// encoder, batch_size, and an Elasticsearch store when es_url and
// es_index_name are both non-empty. ImportError when quor_datastore or
// quor_pipeline is unavailable, before anything else.
std::shared_ptr<pipeline::AurelioSemanticRouter> build_multimodal_router(
    const modality_transformer::schema::RouterConfig& router_config);

// The LM-based router from modality and preset alone.
std::shared_ptr<pipeline::LMBasedRouter> build_domain_specific_router(
    const modality_transformer::schema::RouterConfig& router_config);

// A new registry: MULTIMODAL, then DOMAIN_SPECIFIC.
RouterRegistry _get_router_registry();

}  // namespace quor::multimodal::builder::helper
