#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"

#include "quor/core/exceptions.h"
#include "quor/inference/schema/attachment.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/inference/schema/lm_output.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid {

LMBasedImageToMermaid::LMBasedImageToMermaid(inference::LMRequestProcessorPtr lm_request_processor)
    : lm_request_processor_(std::move(lm_request_processor)) {
  if (!lm_request_processor_) throw core::TypeError("LMBasedImageToMermaid needs an lm_request_processor");
}

core::Task<std::optional<std::string>> LMBasedImageToMermaid::_get_mermaid(core::Bytes image_binary,
                                                                           schema::Mermaid mermaid_data,
                                                                           core::Options options) {
  std::string text;
  try {
    const auto& prompt_key_set = lm_request_processor_->prompt_builder()->prompt_key_set();
    core::Mapping prompt_kwargs;
    for (auto& [name, value] : mermaid_data.model_dump()) {
      if (prompt_key_set.contains(name)) prompt_kwargs.set(name, std::move(value));
    }
    core::List extra_contents{inference::attachment_value(inference::Attachment::from_bytes(std::move(image_binary)))};
    inference::EventEmitterPtr event_emitter = inference::as_event_emitter(options.get("event_emitter", nullptr));
    core::Value response = co_await lm_request_processor_->process(std::move(prompt_kwargs), std::move(extra_contents),
                                                                  std::move(event_emitter));
    auto output = response.as<inference::LMOutput>();
    if (!output) throw core::TypeError("The LM response has no text: got " + response.type_name());
    text = output->text;
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    _logger().exception("Failed to generate mermaid syntax, returning empty string. error=%s", e.what());
    text.clear();
  }
  co_return text;
}

const ConverterDescriptor& LMBasedImageToMermaid::descriptor() {
  static const ConverterDescriptor d{
      .name = "LMBasedImageToMermaid",
      .path = "quor_multimodal.modality_converter.image_to_text.image_to_mermaid.LMBasedImageToMermaid",
      .init_args = {"self", "lm_request_processor"},
      .factory = [](core::Options options) -> ConverterPtr {
        const ConstructorArgs args(descriptor(), std::move(options));
        return std::make_shared<LMBasedImageToMermaid>(
            args.convert<inference::LMRequestProcessorPtr>("lm_request_processor", args.required("lm_request_processor")));
      },
      .from_preset = [](const core::Value& preset_name, core::Options options) -> ConverterPtr {
        std::optional<core::Mapping> lm_invoker_kwargs = pop_mapping_option(options, "lm_invoker_kwargs");
        std::optional<core::Mapping> prompt_builder_kwargs = pop_mapping_option(options, "prompt_builder_kwargs");
        return from_preset(preset_text(preset_name), lm_invoker_kwargs ? &*lm_invoker_kwargs : nullptr,
                           prompt_builder_kwargs ? &*prompt_builder_kwargs : nullptr, options);
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid
