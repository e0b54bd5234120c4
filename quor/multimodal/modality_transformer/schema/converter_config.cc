#include "quor/multimodal/modality_transformer/schema/converter_config.h"

namespace quor::multimodal::modality_transformer::schema {

void ConverterConfig::after_validate(const core::record::Reader& reader) {
  const std::vector<std::string> names = core::record::field_names<ConverterConfig>();
  for (const auto& [key, value] : reader.input()) {
    if (std::find(names.begin(), names.end(), key) == names.end()) extra.set(key, value);
  }
}

core::Mapping ConverterConfig::model_dump(bool exclude_none) const {
  core::Mapping out = core::record::dump_fields(*this);
  for (const auto& [key, value] : extra) out.set(key, value);
  if (!exclude_none) return out;
  core::Mapping kept;
  for (auto& [key, value] : out) {
    if (!value.is_none()) kept.set(key, std::move(value));
  }
  return kept;
}

}  // namespace quor::multimodal::modality_transformer::schema
