// The library's image captioner: the image, the caption context and the
// caller's context items go to a multimodal language model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "quor/core/value.h"
#include "quor/inference/request_processor/lm_request_processor.h"
#include "quor/inference/request_processor/uses_lm_mixin.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/preset_image_to_caption.h"
#include "quor/multimodal/utils/preset_utils.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption {

// Conversions write nothing to the captioner: concurrent ones share its
// request processor, which the inference library lets serve several requests.
class LMBasedImageToCaption : public BaseImageToCaption, public inference::UsesLM {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // This module's own free-text formatter, shared by every LM captioner built
  // without one (a second instance beside BaseImageToCaption's).
  static const CaptionOutputFormatterPtr DEFAULT_FORMATTER;

  // Neither argument is tested: a null processor makes every call log its
  // failure warning and give "".
  explicit LMBasedImageToCaption(inference::LMRequestProcessorPtr lm_request_processor,
                                 CaptionOutputFormatterPtr formatter = DEFAULT_FORMATTER);

  const inference::LMRequestProcessorPtr& lm_request_processor() const noexcept { return lm_request_processor_; }

  // A captioner of class Self (this class or one derived from it, constructed
  // from an LMRequestProcessor and a formatter) built from the preset's prompt
  // builder and LM invoker, with the preset's formatter; see
  // get_preset_image_to_caption for the name and the caller's mappings (used,
  // not copied; null: absent). `options` are the constructor's further named
  // options, of which it has none: "formatter" (the preset's cannot be
  // replaced here) or any other option is a TypeError naming it, raised
  // before anything is built or changed.
  template <class Self = LMBasedImageToCaption>
  static std::shared_ptr<Self> from_preset(const core::Value& preset_name = core::Value(ImageCaptionPreset::DEFAULT),
                                           core::Mapping* lm_invoker_kwargs = nullptr,
                                           const core::Mapping* prompt_builder_kwargs = nullptr,
                                           const core::Options& options = {}) {
    static_assert(std::is_base_of_v<LMBasedImageToCaption, Self>);
    utils::reject_from_preset_options(options, {"lm_request_processor", "formatter"});
    ImageCaptionPresetComponents components =
        get_preset_image_to_caption(preset_name, lm_invoker_kwargs, prompt_builder_kwargs);
    return inference::UsesLM::from_lm_components<Self>(
        std::move(components.prompt_builder), std::move(components.lm_invoker), std::move(components.formatter));
  }

 protected:
  // Sends "filename" (the file name, or "no_image_filename" when absent or
  // empty) and the nine caption fields, each only when the prompt builder's
  // templates name it, with the image (no file name) and then the context
  // items as extra contents and the option "event_emitter"; returns the
  // reply's text unchanged. An ordinary failure logs one warning with its
  // trace, naming the option "media_id" and `filename`, and gives "";
  // cancellation propagates.
  core::Task<std::string> _get_captions(core::Bytes image_binary, std::optional<std::string> filename,
                                        schema::Caption caption_data, core::Options options) override;

 private:
  const inference::LMRequestProcessorPtr lm_request_processor_;
};

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption
