// The configuration of one converter that a transformer builds through
// build_modality_converter. Mutable; a later assignment is not validated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/record.h"
#include "quor/core/value.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_transformer/schema/enum_field.h"

namespace quor::multimodal::modality_transformer::schema {

struct ConverterConfig {
  EnumField<Modality> source_modality = Modality::IMAGE;
  EnumField<Modality> target_modality = Modality::TEXT;
  EnumField<ModalityConverterTask> task_type = ModalityConverterTask::AUTO;
  std::optional<EnumField<ModalityConverterApproach>> approach_type{};
  std::optional<std::string> preset{};
  std::optional<EnumField<ModalityConverterBuildStrategy>> strategy{};
  std::optional<core::Mapping> lmrp_config{};
  // Further named fields, kept unchanged and unvalidated in the order given.
  core::Mapping extra{};

  static constexpr std::string_view record_name = "ConverterConfig";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("source_modality", self.source_modality);
    v("target_modality", self.target_modality);
    v("task_type", self.task_type);
    v("approach_type", self.approach_type);
    v("preset", self.preset);
    v("strategy", self.strategy);
    v("lmrp_config", self.lmrp_config);
  }
  // Keeps the keys that are no field as extra fields.
  void after_validate(const core::record::Reader& reader);
  static ConverterConfig model_validate(const core::Value& input) { return core::record::validate<ConverterConfig>(input); }

  // The declared fields in order, then the extra ones; with `exclude_none`
  // every entry holding None is left out. Mappings and lists are copies.
  core::Mapping model_dump(bool exclude_none = false) const;
  // An extra field by name; null when there is none.
  const core::Value* get_extra(std::string_view name) const { return extra.find(name); }
};

// Converter name to configuration, in order.
using ConverterConfigs = std::vector<std::pair<std::string, ConverterConfig>>;

}  // namespace quor::multimodal::modality_transformer::schema
