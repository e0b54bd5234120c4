#include "quor/multimodal/modality_transformer/schema/transform_result.h"

#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_transformer::schema {
namespace {

bool is_text_list(const core::Value& value) {
  if (!value.is_list()) return false;
  for (const auto& item : value.as_list()) {
    if (!item.is_str()) return false;
  }
  return true;
}

}  // namespace

core::Value TransformResult::check_result(const core::Value& value) {
  if (value.is_str() || value.is_bytes()) return value;
  core::record::fail("union_type", "Input should be a valid string or bytes");
}

core::Value TransformResult::check_captions(const core::Value& value) {
  if (value.is_str() || is_text_list(value)) return value;
  core::record::fail("union_type", "Input should be a valid string or a list of strings");
}

core::Value TransformResult::check_text_repr(const core::Value& value) {
  if (value.is_str() || is_text_list(value) || value.is_mapping()) return value;
  core::record::fail("union_type", "Input should be a valid string, a list of strings or a dictionary");
}

core::Value TransformResult::check_metadata(const core::Value& value) {
  return multimodal::schema::TextResult::check_metadata(value);
}

}  // namespace quor::multimodal::modality_transformer::schema
