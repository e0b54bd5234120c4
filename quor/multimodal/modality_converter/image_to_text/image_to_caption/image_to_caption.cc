#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"

#include <memory>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/core/text.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/multimodal/utils/image_metadata_utils.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption {

// g++ 12 misreads the frame allocator of Asio's awaitables in this file's
// coroutines as a new/delete mismatch (the false positive core/task.h
// describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Text context items are resolved (files read, URLs fetched) while the record
// validates; that blocking work leaves the caller's loop. A record without
// text items validates in place.
core::Task<schema::Caption> build_caption(core::Mapping values) {
  bool may_fetch = false;
  for (std::string_view key : {"multimodal_context", "attachments_context"}) {
    const core::Value* items = values.find(key);
    if (items == nullptr || !items->is_list()) continue;
    for (const core::Value& item : items->as_list()) may_fetch = may_fetch || item.is_str();
  }
  if (!may_fetch) co_return schema::Caption::model_validate(core::Value(std::move(values)));
  auto validate = [values = std::move(values)] { return schema::Caption::model_validate(core::Value(values)); };
  co_return co_await core::asyncify(std::move(validate));
}

}  // namespace

const CaptionOutputFormatterPtr BaseImageToCaption::DEFAULT_FORMATTER =
    std::make_shared<output_formatter::FreeTextCaptionOutputFormatter>();

BaseImageToCaption::BaseImageToCaption(CaptionOutputFormatterPtr formatter) : formatter(std::move(formatter)) {}

core::Task<schema::TextResult> BaseImageToCaption::_convert(core::Bytes image_binary,
                                                            std::optional<std::string> filename,
                                                            core::Options options) {
  const core::Value* use_metadata = options.find("use_metadata");
  core::Mapping metadata = use_metadata == nullptr || core::is_truthy(*use_metadata)
                               ? utils::get_image_metadata(image_binary)
                               : core::Mapping{};

  if (options.contains("media_metadata"))
    throw core::TypeError("Caption() got multiple values for keyword argument 'media_metadata'");
  core::Mapping values{{"media_metadata", core::Value(std::move(metadata))}};
  values.update(options);
  schema::Caption caption_data = co_await build_caption(std::move(values));

  if (options.contains("caption_data"))
    throw core::TypeError("_get_captions() got multiple values for keyword argument 'caption_data'");
  core::Bytes hook_image = image_binary;
  schema::Caption hook_caption = caption_data;
  core::Options hook_options = options;
  std::string captions = co_await _get_captions(std::move(hook_image), std::move(filename), std::move(hook_caption),
                                                std::move(hook_options));

  core::Options formatter_kwargs;
  if (const core::Value* given = options.find("formatter_kwargs")) {
    if (!given->is_mapping())
      throw core::TypeError("format() argument after ** must be a mapping, not " + given->type_name());
    formatter_kwargs = given->as_mapping();
  }
  const CaptionOutputFormatterPtr current = formatter;
  if (!current) throw core::AttributeError("'NoneType' object has no attribute 'format'");
  schema::TextResult formatted = current->format(captions, formatter_kwargs);

  auto formatted_captions = formatted.metadata.as<schema::CaptionResult>();
  if (!formatted_captions)
    throw core::AttributeError("'" + formatted.metadata.type_name() + "' object has no attribute 'model_copy'");
  const core::Mapping caption_fields = caption_data.model_dump({.exclude = {"multimodal_context"}});
  formatted.metadata = core::record::object(formatted_captions->model_copy(caption_fields));
  co_return formatted;
}

core::Task<std::string> BaseImageToCaption::_get_captions(core::Bytes, std::optional<std::string>, schema::Caption,
                                                          core::Options) {
  throw core::NotImplementedError("");
  co_return std::string();
}

#pragma GCC diagnostic pop

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption
