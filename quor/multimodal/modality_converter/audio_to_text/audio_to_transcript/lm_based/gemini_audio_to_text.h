// The older Gemini transcriber: its constructor (API key, model name,
// prompts, retries, Vertex AI options) builds a Gemini invoker and a request
// processor; from then on it is an LMBasedAudioToTranscript.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor/core/value.h"
#include "quor/inference/lm_invoker/lm_invoker.h"
#include "quor/inference/prompt_builder.h"
#include "quor/inference/request_processor/lm_request_processor.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based {

// A prompt given as plain text (deprecated), a prompt builder, or none.
using GeminiPrompt = std::variant<std::monostate, std::string, std::shared_ptr<inference::PromptBuilder>>;

// The constructor's options, in their positional order: `{"key"}` sets
// api_key, as the older positional calls do.
struct GeminiAudioToTextOptions {
  std::optional<std::string> api_key{};
  std::string model = "gemini-3.1-flash-lite";
  GeminiPrompt prompt{};
  std::string system_prompt = std::string(DEFAULT_SYSTEM_PROMPT);
  std::string user_prompt = std::string(DEFAULT_USER_PROMPT);
  int max_retries = 3;
  // Seconds, above 0, or null for no limit.
  core::Value timeout = 300;
  std::optional<std::vector<Postprocessor>> postprocessors{};
  std::optional<std::string> credentials_path{};
  std::optional<core::Mapping> credentials_info{};
  std::optional<std::string> project_id{};
  std::optional<std::string> location = "global";
  // When given, the options that build an invoker are not used.
  inference::LMRequestProcessorPtr lm_request_processor{};
};

// Emit one deprecation warning each ("0.3.36", removal in "0.4.0"); the
// plain-text prompt is deprecated alike for the speech-recognition converters.
using asr::promptable_asr::_warn_deprecated_string_prompt;
void _warn_deprecated_legacy_prompt_args();

// Concurrency as LMBasedAudioToTranscript.
class LMBasedGeminiAudioToText : public LMBasedAudioToTranscript {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // Without a request processor: ValueError "timeout must be greater than 0,
  // got <timeout>." for a time-out of 0 or less (before any warning), then a
  // GoogleLMInvoker with the AudioTranscripts response schema, the retry
  // setting, auto_upload off and the given Vertex AI options, behind an
  // LMRequestProcessor. With one, that processor as it is.
  explicit LMBasedGeminiAudioToText(GeminiAudioToTextOptions options = {});

  // An instance around a FallbackLMRequestProcessor of the components and
  // `fallback_lmrp`; `options` must not name a request processor (TypeError).
  static std::shared_ptr<LMBasedGeminiAudioToText> from_lm_components(
      std::shared_ptr<inference::PromptBuilder> prompt_builder, inference::LMInvokerPtr lm_invoker,
      std::vector<inference::LMRequestProcessorPtr> fallback_lmrp = {}, GeminiAudioToTextOptions options = {});

  static std::shared_ptr<LMBasedGeminiAudioToText> from_preset(
      const core::Value& preset_name = core::Value(AudioTranscriptPreset::DEFAULT),
      const core::Mapping& lm_invoker_kwargs = {}, const core::Mapping& prompt_builder_kwargs = {},
      std::vector<inference::LMRequestProcessorPtr> fallback_lmrp = {}, GeminiAudioToTextOptions options = {});

  // Text: a builder with an empty system template and the text as user
  // template (string-prompt warning). A builder: itself. None: a builder of
  // the two templates, with the older-arguments warning once when either
  // differs from its default.
  static std::shared_ptr<inference::PromptBuilder> _resolve_prompt(const GeminiPrompt& prompt,
                                                                   const std::string& system_prompt,
                                                                   const std::string& user_prompt);

  const std::string& model() const noexcept { return model_; }
  // The invoker in use: the one built here, or the given processor's.
  const inference::LMInvokerPtr& client() const noexcept { return client_; }
  const std::string& system_prompt() const noexcept { return system_prompt_; }
  const std::string& user_prompt() const noexcept { return user_prompt_; }

 protected:
  // The templates of prompt(), or the two arguments when it holds none.
  void _set_prompt_attrs(const std::string& system_prompt, const std::string& user_prompt);

 private:
  static inference::LMRequestProcessorPtr request_processor_for(const GeminiAudioToTextOptions& options);

  std::string model_;
  inference::LMInvokerPtr client_;
  std::string system_prompt_;
  std::string user_prompt_;
};

using GeminiAudioToText = LMBasedGeminiAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based
