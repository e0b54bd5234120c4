#include "quor/multimodal/modality_converter/image_to_text/image_to_text.h"

#include <utility>

#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_converter/image_to_text/source_loading.h"

namespace quor::multimodal::modality_converter::image_to_text {
namespace {

constexpr SourceLogLines kLogLines{
    .starting = "Starting image-to-text conversion. source_type=%s, source=%r",
    .failed = "Failed to retrieve image binary. source_type=%s, source=%r, error=%s"};

// The options _convert receives beside the two values it is given itself.
void reject_repeated_arguments(const core::Options& options) {
  if (options.contains("filename"))
    throw core::TypeError("_convert() got multiple values for keyword argument 'filename'");
  if (options.contains("image_binary"))
    throw core::TypeError("_convert() got multiple values for argument 'image_binary'");
}

}  // namespace

core::Task<schema::TextResult> BaseImageToText::convert(core::Value source, core::Options options) {
  LoadedSource loaded = co_await load_source(_logger(), std::move(source), std::nullopt, kLogLines);
  if (!loaded.media) co_return schema::TextResult{};
  reject_repeated_arguments(options);
  co_return co_await _convert(std::move(loaded.media->media), std::move(loaded.media->file_name), std::move(options));
}

core::Task<schema::TextResult> BaseImageToText::_convert(core::Bytes, std::optional<std::string>, core::Options) {
  throw core::NotImplementedError("");
  co_return schema::TextResult{};
}

}  // namespace quor::multimodal::modality_converter::image_to_text
