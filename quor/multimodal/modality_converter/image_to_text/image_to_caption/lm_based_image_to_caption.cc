#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"

#include <set>
#include <utility>

#include "quor/core/logging.h"
#include "quor/core/text.h"
#include "quor/inference/schema/attachment.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/inference/schema/lm_output.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption {

const CaptionOutputFormatterPtr LMBasedImageToCaption::DEFAULT_FORMATTER =
    std::make_shared<output_formatter::FreeTextCaptionOutputFormatter>();

LMBasedImageToCaption::LMBasedImageToCaption(inference::LMRequestProcessorPtr lm_request_processor,
                                             CaptionOutputFormatterPtr formatter)
    : BaseImageToCaption(std::move(formatter)), lm_request_processor_(std::move(lm_request_processor)) {}

core::Task<std::string> LMBasedImageToCaption::_get_captions(core::Bytes image_binary,
                                                             std::optional<std::string> filename,
                                                             schema::Caption caption_data, core::Options options) {
  const core::Value media_id = options.get("media_id", core::Value());
  try {
    if (!lm_request_processor_ || !lm_request_processor_->prompt_builder())
      throw core::AttributeError("the LM request processor has no prompt builder");
    const std::set<std::string>& keys = lm_request_processor_->prompt_builder()->prompt_key_set();

    core::Mapping candidates{
        {std::string(ImageToTextConstants::FILENAME),
         core::Value(filename && !filename->empty() ? *filename
                                                    : std::string(ImageToTextConstants::NO_IMAGE_FILENAME))}};
    for (auto& [key, value] : caption_data.model_dump()) candidates.set(key, std::move(value));
    core::Mapping prompt_params;
    for (auto& [key, value] : candidates)
      if (keys.contains(key)) prompt_params.set(key, std::move(value));

    core::List extra_contents;
    extra_contents.reserve(1 + caption_data.multimodal_context.size());
    extra_contents.push_back(inference::attachment_value(inference::Attachment::from_bytes(std::move(image_binary))));
    for (const schema::ContextItem& item : caption_data.multimodal_context) extra_contents.push_back(item.to_value());
    inference::EventEmitterPtr event_emitter = inference::as_event_emitter(options.get("event_emitter", core::Value()));

    core::Value output = co_await lm_request_processor_->process(std::move(prompt_params), std::move(extra_contents),
                                                                 std::move(event_emitter));
    auto reply = output.as<inference::LMOutput>();
    if (!reply) throw core::AttributeError("'" + output.type_name() + "' object has no attribute 'text'");
    co_return reply->text;
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    const core::Value shown_filename = filename ? core::Value(*filename) : core::Value();
    _logger().log(
        core::WARNING, "LM caption generation failed for media_id=%s, filename=%s: %s",
        {core::Value(core::py_repr(media_id)), core::Value(core::py_repr(shown_filename)), core::Value(e.what())},
        core::LogCallOptions{.exc_info = std::current_exception()});
  }
  co_return std::string();
}

const ConverterDescriptor& LMBasedImageToCaption::descriptor() {
  static const ConverterDescriptor d{
      .name = "LMBasedImageToCaption",
      .path = "quor_multimodal.modality_converter.image_to_text.image_to_caption.LMBasedImageToCaption",
      .init_args = {"self", "lm_request_processor", "formatter"},
      .factory = [](core::Options options) -> ConverterPtr {
        const ConstructorArgs args(descriptor(), std::move(options));
        auto processor =
            args.convert<inference::LMRequestProcessorPtr>("lm_request_processor", args.required("lm_request_processor"));
        CaptionOutputFormatterPtr formatter = DEFAULT_FORMATTER;
        args.read("formatter", formatter);
        return std::make_shared<LMBasedImageToCaption>(std::move(processor), std::move(formatter));
      },
      .from_preset = [](const core::Value& preset_name, core::Options options) -> ConverterPtr {
        std::optional<core::Mapping> lm_invoker_kwargs = pop_mapping_option(options, "lm_invoker_kwargs");
        const std::optional<core::Mapping> prompt_builder_kwargs = pop_mapping_option(options, "prompt_builder_kwargs");
        return from_preset(preset_name, lm_invoker_kwargs ? &*lm_invoker_kwargs : nullptr,
                           prompt_builder_kwargs ? &*prompt_builder_kwargs : nullptr, options);
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption
