#include "quor/multimodal/modality_transformer/schema/router_config.h"

#include "quor/core/exceptions.h"

namespace quor::multimodal::modality_transformer::schema {

void RouterConfig::check_route_mapping(const core::Mapping& mapping) {
  for (const auto& [route, converter] : mapping) {
    if (!converter.is_str())
      throw core::ValueError("route_mapping values must be converter names (str), not " + converter.type_name() +
                             " under '" + route + "'");
  }
}

}  // namespace quor::multimodal::modality_transformer::schema
