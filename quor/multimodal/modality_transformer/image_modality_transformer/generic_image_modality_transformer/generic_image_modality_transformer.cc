#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/defaults.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer {
namespace {

core::Logger& logger() {
  static const auto log = core::LoggerManager().get_logger(
      "quor_multimodal.modality_transformer.image_modality_transformer.generic_image_modality_transformer."
      "generic_image_modality_transformer");
  return *log;
}

}  // namespace

GenericImageModalityTransformer::GenericImageModalityTransformer(ConverterPtr converter)
    : converter(std::move(converter)) {}

std::shared_ptr<GenericImageModalityTransformer> GenericImageModalityTransformer::from_config(
    std::optional<schema::ConverterConfigs> converter_config) {
  if (!converter_config) {
    logger().info("Converter config is not defined, will use default config");
    converter_config = get_default_converter_config();
  }
  if (converter_config->size() != 1) throw core::ValueError("GenericImageModalityTransformer only supports one converter");
  return std::make_shared<GenericImageModalityTransformer>(detail::build_configured_converter(converter_config->front().second));
}

core::Task<schema::TransformResult> GenericImageModalityTransformer::_transform(core::Value source, core::Value query,
                                                                                core::Options options) {
  ConverterPtr used = converter;
  if (!used) throw core::ValueError("GenericImageModalityTransformer has no converter");
  options.set("query", std::move(query));
  multimodal::schema::TextResult converted = co_await used->convert(std::move(source), std::move(options));
  co_return detail::transform_result_from(std::move(converted), std::nullopt);
}

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer
