// The transformer with one converter and no routing: the converter's result
// repackaged with an empty route, captions and a text representation.
#pragma once

#include <memory>
#include <optional>

#include "quor/multimodal/modality_converter/modality_converter.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"
#include "quor/multimodal/modality_transformer/schema/converter_config.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer {

using ConverterPtr = std::shared_ptr<modality_converter::BaseModalityConverter>;

// Concurrent transforms share only the converter, whose own rules apply;
// replacing `converter` while a transform runs is not allowed.
class GenericImageModalityTransformer : public ImageModalityTransformer {
 public:
  // Stores the converter untested; a transform with none is a ValueError.
  explicit GenericImageModalityTransformer(ConverterPtr converter);

  // Read afresh by every transform.
  ConverterPtr converter;

  // With no configuration (nullopt) logs "Converter config is not defined,
  // will use default config" and uses the default captioner; an empty
  // mapping does not fall back. Other than exactly one entry is the
  // ValueError "GenericImageModalityTransformer only supports one converter".
  // The entry's none-free dump goes to build_modality_converter as its named
  // options; the builder's errors pass unchanged.
  static std::shared_ptr<GenericImageModalityTransformer> from_config(
      std::optional<schema::ConverterConfigs> converter_config = std::nullopt);

 protected:
  // convert(source, query and the options), then the result with route "",
  // captions and text representation from the converter result's tag.
  core::Task<schema::TransformResult> _transform(core::Value source, core::Value query, core::Options options) override;
};

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer
