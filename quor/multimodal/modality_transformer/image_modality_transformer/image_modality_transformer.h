// The image specialisation of the transformer contract, and what the image
// transformers share: building a configured converter and repackaging its
// result.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "quor/multimodal/modality_converter/modality_converter.h"
#include "quor/multimodal/modality_transformer/modality_transformer.h"
#include "quor/multimodal/modality_transformer/schema/converter_config.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer {

// Stateless, like its base: concurrent calls share only what the concrete
// transformer holds.
class ImageModalityTransformer : public BaseModalityTransformer {
 public:
  // TypeError "Expected str or bytes, but got {type}" for any other source;
  // otherwise _transform(source, query, options), whose errors pass unchanged.
  core::Task<schema::TransformResult> transform(core::Value source, core::Value query = nullptr,
                                                core::Options options = {}) override;

 protected:
  ImageModalityTransformer() {}
  // The base body throws NotImplementedError with an empty message.
  virtual core::Task<schema::TransformResult> _transform(core::Value source, core::Value query,
                                                         core::Options options) = 0;
};

namespace detail {

// The converter a configuration names: build_modality_converter with the
// configuration's none-free dump as its named options.
std::shared_ptr<modality_converter::BaseModalityConverter> build_configured_converter(const schema::ConverterConfig& config);

// The converter result as a TransformResult: its text, tag and metadata,
// `route` ("" when none was taken), and captions (with the route, when one
// was taken) and text representation by the result's tag (ValueError for a
// tag that has none), validated as a TransformResult (ValidationError naming
// each ill-typed field, such as captions holding a non-text item).
schema::TransformResult transform_result_from(multimodal::schema::TextResult converted, const std::optional<std::string>& route);

}  // namespace detail

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer
