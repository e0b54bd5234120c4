#include "quor/multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"

#include "quor/core/exceptions.h"
#include "quor/multimodal/builder/modality_converter_builder.h"
#include "quor/multimodal/utils/converter_result_utils.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer {

core::Task<schema::TransformResult> ImageModalityTransformer::transform(core::Value source, core::Value query,
                                                                        core::Options options) {
  if (!source.is_str() && !source.is_bytes())
    throw core::TypeError("Expected str or bytes, but got " + source.type_name());
  co_return co_await _transform(std::move(source), std::move(query), std::move(options));
}

core::Task<schema::TransformResult> ImageModalityTransformer::_transform(core::Value, core::Value, core::Options) {
  throw core::NotImplementedError("");
  co_return schema::TransformResult{};
}

namespace detail {

std::shared_ptr<modality_converter::BaseModalityConverter> build_configured_converter(const schema::ConverterConfig& config) {
  return builder::build_modality_converter(config.model_dump(/*exclude_none=*/true));
}

schema::TransformResult transform_result_from(multimodal::schema::TextResult converted, const std::optional<std::string>& route) {
  core::Value captions =
      route ? utils::extract_captions_from_result(converted, *route) : utils::extract_captions_from_result(converted);
  core::Value text_repr = utils::extract_text_repr_from_result(converted);
  // Through validation, so a converter's ill-typed captions are refused here
  // rather than handed on.
  return schema::TransformResult::model_validate(core::Mapping{{"result", std::move(converted.result)},
                                                               {"tag", std::move(converted.tag)},
                                                               {"route", route.value_or("")},
                                                               {"captions", std::move(captions)},
                                                               {"text_repr", std::move(text_repr)},
                                                               {"metadata", std::move(converted.metadata)}});
}

}  // namespace detail

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer
