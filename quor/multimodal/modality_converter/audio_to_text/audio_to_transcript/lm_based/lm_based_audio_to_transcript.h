// Transcription by a multimodal language model: the audio goes to the model
// as one attachment, the segments come back as structured output and pass
// through a chain of postprocessors (by default the timestamp decoding of
// utils/time_utils.h).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/prompt_builder.h"
#include "quor/inference/request_processor/lm_request_processor.h"
#include "quor/inference/request_processor/uses_lm_mixin.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/prompt_context_aware.h"
#include "quor/multimodal/modality_converter/audio_to_text/prompt_replaceable.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"
#include "quor/multimodal/modality_converter/postprocessor.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based {

// A step over the transcript list; it may return nothing, which keeps the
// previous list.
using Postprocessor = BasicPostprocessor<std::vector<core::AudioTranscript>>;

// The default chain's one step, "normalize_transcript_timestamps": model
// times decoded into absolute seconds, without a video duration. Always the
// same postprocessor.
const Postprocessor& normalize_transcript_timestamps_postprocessor();

// Accepts raw bytes, a YouTube link (sent as a link for the model to fetch;
// nothing is downloaded here) and an existing regular file; any other source
// is a ValueError. Conversion options read: "prompt_context" (a mapping of
// prompt variables for this request only) and "event_emitter" (an
// EventEmitter object); others are ignored.
//
// One instance may serve concurrent conversions from several coroutines or
// threads: the cached prompt context is guarded, and a conversion uses the
// context in force when it started.
class LMBasedAudioToTranscript : public BaseAudioToTranscript,
                                 public inference::UsesLM,
                                 public PromptContextAware,
                                 public PromptReplaceable {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // `postprocessors` absent: the default chain; an empty list: none. The list
  // is copied. TypeError for a null request processor.
  explicit LMBasedAudioToTranscript(inference::LMRequestProcessorPtr lm_request_processor,
                                    std::optional<std::vector<Postprocessor>> postprocessors = std::nullopt);

  // An instance whose request processor is an LMRequestProcessor of the two.
  static std::shared_ptr<LMBasedAudioToTranscript> from_lm_components(
      std::shared_ptr<inference::PromptBuilder> prompt_builder, inference::LMInvokerPtr lm_invoker,
      std::optional<std::vector<Postprocessor>> postprocessors = std::nullopt);

  // An instance built from a preset (see get_preset_audio_to_transcript for
  // the preset and the two option mappings).
  static std::shared_ptr<LMBasedAudioToTranscript> from_preset(
      const core::Value& preset_name = core::Value(AudioTranscriptPreset::DEFAULT),
      const core::Mapping& lm_invoker_kwargs = {}, const core::Mapping& prompt_builder_kwargs = {},
      std::optional<std::vector<Postprocessor>> postprocessors = std::nullopt);

  // from_preset for a subclass: it ends in Self's own from_lm_components,
  // which `extra` reaches unchanged, and Self must declare one.
  template <class Self, class... Extra>
  static std::shared_ptr<Self> from_preset_as(const core::Value& preset_name, const core::Mapping& lm_invoker_kwargs,
                                              const core::Mapping& prompt_builder_kwargs, Extra&&... extra) {
    auto [invoker, builder] = get_preset_audio_to_transcript(preset_name, lm_invoker_kwargs, prompt_builder_kwargs);
    static_assert(std::is_same_v<decltype(Self::from_lm_components(std::move(builder), std::move(invoker),
                                                                   std::forward<Extra>(extra)...)),
                                 std::shared_ptr<Self>>,
                  "the class needs its own from_lm_components");
    return Self::from_lm_components(std::move(builder), std::move(invoker), std::forward<Extra>(extra)...);
  }

  // Caches a copy of `prompt_context` (a mapping, a list of pairs, or null;
  // TypeError / ValueError otherwise, leaving the cache as it was): prompt
  // variables for every later conversion that brings none of its own.
  void set_prompt_context(const core::Value& prompt_context = core::Value());
  void set_prompt_context(const core::Mapping& prompt_context) override;
  void clear_prompt_context();
  core::Mapping prompt_context() const;

  const inference::LMRequestProcessorPtr& lm_request_processor() const noexcept { return lm_request_processor_; }
  // The request processor's prompt builder as it was at construction, or
  // the one replace_prompt put in its place. Requests never read it: they
  // go through the request processor's own prompt builder.
  std::shared_ptr<inference::PromptBuilder> prompt() const;
  void replace_prompt(std::shared_ptr<inference::PromptBuilder> prompt) override;
  const std::vector<Postprocessor>& postprocessors() const noexcept { return postprocessors_; }

 protected:
  core::Task<std::vector<core::AudioTranscript>> _convert(core::Value audio_source, core::Options options) override;

  // Bytes, then a YouTube link (given "https://" when it has no scheme), then
  // a regular file, which is read here. ValueError "Invalid audio source:
  // <source>." for any other text, TypeError for another value.
  inference::AttachmentPtr _resolve_audio_attachment(const core::Value& audio_source) const;
  // One request: the prompt context (the call's "prompt_context" when
  // truthy, else the cache, never merged) as prompt variables, the
  // attachment as the only extra content. The processor's answer, unchanged.
  core::Task<core::Value> _invoke_transcription(inference::AttachmentPtr attachment, const core::Options& options);
  // The segments of the answer's structured output: the AudioTranscripts
  // record's list, or the "audio_transcripts" list of a mapping, each item
  // validated (ValidationError for an invalid one). An empty list for any
  // other answer.
  std::vector<core::AudioTranscript> _extract_audio_transcripts(const core::Value& response) const;

 private:
  inference::LMRequestProcessorPtr lm_request_processor_;
  std::shared_ptr<inference::PromptBuilder> prompt_;
  mutable std::mutex prompt_mutex_;  // guards prompt_ and prompt_context_
  core::Mapping prompt_context_;
  std::vector<Postprocessor> postprocessors_;
};

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based
