// Mermaid diagram text from an image through a multimodal language model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "quor/core/bytes.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/request_processor/lm_request_processor.h"
#include "quor/inference/request_processor/uses_lm_mixin.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/image_to_mermaid.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/preset_image_to_mermaid.h"
#include "quor/multimodal/utils/preset_utils.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid {

// Sends the image to the model of its request processor and returns the reply
// text as the diagram, unchanged (a fenced Mermaid block or "Unsupported", as
// the default prompt asks). One instance may serve concurrent conversions:
// nothing of it changes after construction.
class LMBasedImageToMermaid : public BaseImageToMermaid, public inference::UsesLM {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // TypeError when the processor is null.
  explicit LMBasedImageToMermaid(inference::LMRequestProcessorPtr lm_request_processor);

  const inference::LMRequestProcessorPtr& lm_request_processor() const noexcept { return lm_request_processor_; }

  // A converter of class Self (this class or one derived from it, constructed
  // from an LMRequestProcessor alone) built from the preset's components;
  // see get_preset_image_to_mermaid for the name and the caller's mappings
  // (null: absent). `options` are the constructor's further named options,
  // of which it has none: any option is a TypeError naming it, raised before
  // anything is built.
  template <class Self = LMBasedImageToMermaid>
  static std::shared_ptr<Self> from_preset(const std::optional<std::string>& preset_name = "default",
                                           core::Mapping* lm_invoker_kwargs = nullptr,
                                           core::Mapping* prompt_builder_kwargs = nullptr,
                                           const core::Options& options = {}) {
    static_assert(std::is_base_of_v<LMBasedImageToMermaid, Self>);
    utils::reject_from_preset_options(options, {"lm_request_processor"});
    auto [lm_invoker, prompt_builder] =
        get_preset_image_to_mermaid(preset_name, lm_invoker_kwargs, prompt_builder_kwargs);
    return UsesLM::from_lm_components<Self>(std::move(prompt_builder), std::move(lm_invoker));
  }

 protected:
  // Prompt parameters are the record's fields (diagram_type, context) that the
  // prompt builder's templates name; the image goes as the one attachment,
  // made from the bytes alone; "event_emitter" (an EventEmitter or null) is
  // passed on and no other option is. An ordinary failure is logged at error
  // level with its trace and gives ""; cancellation propagates.
  core::Task<std::optional<std::string>> _get_mermaid(core::Bytes image_binary, schema::Mermaid mermaid_data,
                                                      core::Options options) override;

 private:
  const inference::LMRequestProcessorPtr lm_request_processor_;
};

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid
