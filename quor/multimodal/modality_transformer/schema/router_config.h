// The configuration of the router and of the route table of the standard
// image transformer. Mutable; a later assignment is not validated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/record.h"
#include "quor/core/value.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_transformer/schema/enum_field.h"

namespace quor::multimodal::modality_transformer::schema {

// Batch size for indexing the route utterances.
inline constexpr std::int64_t DEFAULT_BATCH_SIZE = 10;

struct RouterConfig {
  EnumField<Modality> modality = Modality::IMAGE;
  EnumField<ModalityTransformerRouterPreset> preset = ModalityTransformerRouterPreset::MULTIMODAL;
  std::string model_id = std::string(DEFAULT_ROUTER_EMBEDDING_MODEL);
  core::Mapping model_params{};
  // Credentials in the URL's user info: show it only through core::redact_url.
  std::optional<std::string> es_url{};
  std::optional<std::string> es_index_name{};
  // Route label to converter name, texts both.
  core::Mapping route_mapping{};
  std::int64_t batch_size = DEFAULT_BATCH_SIZE;

  static constexpr std::string_view record_name = "RouterConfig";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("modality", self.modality);
    v("preset", self.preset);
    v("model_id", self.model_id);
    v("model_params", self.model_params);
    v("es_url", self.es_url);
    v("es_index_name", self.es_index_name);
    v("route_mapping", self.route_mapping, {.check = check_route_mapping});
    v("batch_size", self.batch_size);
  }
  static RouterConfig model_validate(const core::Value& input) { return core::record::validate<RouterConfig>(input); }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }

  // ValueError unless every value is text.
  static void check_route_mapping(const core::Mapping& mapping);
};

}  // namespace quor::multimodal::modality_transformer::schema
