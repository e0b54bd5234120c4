#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::schema {

core::Value TextResult::check_metadata(const core::Value& value) {
  if (value.is_none() || value.is_mapping() || value.is_object()) return value;
  core::record::fail("model_type", "Input should be a valid dictionary, a record or None");
}

}  // namespace quor::multimodal::schema
