#include "quor/multimodal/modality_converter/modality_converter.h"

#include "quor/core/exceptions.h"

namespace quor::multimodal::modality_converter {

core::Task<schema::TextResult> BaseModalityConverter::convert(core::Value, core::Options) {
  throw core::NotImplementedError("");
  co_return schema::TextResult{};
}

}  // namespace quor::multimodal::modality_converter
