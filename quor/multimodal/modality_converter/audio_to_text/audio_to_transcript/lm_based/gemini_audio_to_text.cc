#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"

#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/core/warnings.h"
#include "quor/inference/lm_invoker/google_lm_invoker.h"
#include "quor/inference/request_processor/fallback_lm_request_processor.h"
#include "quor/inference/schema/response_schema.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based {
namespace {

bool is_positive_or_none(const core::Value& timeout) {
  if (timeout.is_none()) return true;
  return timeout.as_float() > 0;
}

}  // namespace

void _warn_deprecated_legacy_prompt_args() {
  static const auto stub = core::deprecated(
      core::DeprecationInfo{.deprecated_in = "0.3.36",
                            .removed_in = "0.4.0",
                            .current_version = "0.3.36",
                            .details = "Passing system_prompt/user_prompt directly is deprecated. Use "
                                       "prompt=PromptBuilder instead."},
      "_warn_deprecated_legacy_prompt_args", [] {});
  stub();
}

std::shared_ptr<inference::PromptBuilder> LMBasedGeminiAudioToText::_resolve_prompt(const GeminiPrompt& prompt,
                                                                                    const std::string& system_prompt,
                                                                                    const std::string& user_prompt) {
  if (const auto* text = std::get_if<std::string>(&prompt)) {
    _warn_deprecated_string_prompt();
    return std::make_shared<inference::PromptBuilder>(std::string(), *text);
  }
  if (const auto* builder = std::get_if<std::shared_ptr<inference::PromptBuilder>>(&prompt)) {
    if (*builder) return *builder;
  }
  if (system_prompt != DEFAULT_SYSTEM_PROMPT || user_prompt != DEFAULT_USER_PROMPT)
    _warn_deprecated_legacy_prompt_args();
  return std::make_shared<inference::PromptBuilder>(system_prompt, user_prompt);
}

inference::LMRequestProcessorPtr LMBasedGeminiAudioToText::request_processor_for(
    const GeminiAudioToTextOptions& options) {
  if (options.lm_request_processor) return options.lm_request_processor;
  if (!is_positive_or_none(options.timeout))
    throw core::ValueError("timeout must be greater than 0, got " + core::py_str(options.timeout) + ".");
  auto prompt_builder = _resolve_prompt(options.prompt, options.system_prompt, options.user_prompt);
  core::RetryConfig retry =
      core::RetryConfig::from_mapping({{"max_retries", options.max_retries}, {"timeout", options.timeout}});
  core::Options invoker_options{
      {"api_key", options.api_key},
      {"model_name", options.model},
      {"response_schema", inference::ResponseSchema::value(AudioTranscripts::response_schema())},
      {"retry_config", retry.to_value()},
      {"auto_upload", false},
  };
  if (options.credentials_path) invoker_options.set("credentials_path", *options.credentials_path);
  if (options.credentials_info) invoker_options.set("credentials_info", *options.credentials_info);
  if (options.project_id) invoker_options.set("project_id", *options.project_id);
  if (options.location) invoker_options.set("location", *options.location);
  auto invoker = std::make_shared<inference::GoogleLMInvoker>(invoker_options);
  return std::make_shared<inference::LMRequestProcessor>(std::move(prompt_builder), std::move(invoker));
}

LMBasedGeminiAudioToText::LMBasedGeminiAudioToText(GeminiAudioToTextOptions options)
    : LMBasedAudioToTranscript(request_processor_for(options), std::move(options.postprocessors)),
      model_(std::move(options.model)),
      client_(lm_request_processor()->lm_invoker()) {
  _set_prompt_attrs(options.system_prompt, options.user_prompt);
}

void LMBasedGeminiAudioToText::_set_prompt_attrs(const std::string& system_prompt, const std::string& user_prompt) {
  if (prompt()) {
    system_prompt_ = prompt()->system_template();
    user_prompt_ = prompt()->user_template();
  } else {
    system_prompt_ = system_prompt;
    user_prompt_ = user_prompt;
  }
}

std::shared_ptr<LMBasedGeminiAudioToText> LMBasedGeminiAudioToText::from_lm_components(
    std::shared_ptr<inference::PromptBuilder> prompt_builder, inference::LMInvokerPtr lm_invoker,
    std::vector<inference::LMRequestProcessorPtr> fallback_lmrp, GeminiAudioToTextOptions options) {
  if (options.lm_request_processor)
    throw core::TypeError("from_lm_components() got multiple values for argument 'lm_request_processor'");
  options.lm_request_processor = std::make_shared<inference::FallbackLMRequestProcessor>(
      std::move(prompt_builder), std::move(lm_invoker), std::move(fallback_lmrp));
  return std::make_shared<LMBasedGeminiAudioToText>(std::move(options));
}

std::shared_ptr<LMBasedGeminiAudioToText> LMBasedGeminiAudioToText::from_preset(
    const core::Value& preset_name, const core::Mapping& lm_invoker_kwargs, const core::Mapping& prompt_builder_kwargs,
    std::vector<inference::LMRequestProcessorPtr> fallback_lmrp, GeminiAudioToTextOptions options) {
  return from_preset_as<LMBasedGeminiAudioToText>(preset_name, lm_invoker_kwargs, prompt_builder_kwargs,
                                                  std::move(fallback_lmrp), std::move(options));
}

namespace {

GeminiAudioToTextOptions read_options(const ConstructorArgs& args) {
  GeminiAudioToTextOptions o;
  args.read("api_key", o.api_key);
  args.read("model", o.model);
  args.read("prompt", o.prompt);
  args.read("system_prompt", o.system_prompt);
  args.read("user_prompt", o.user_prompt);
  args.read("max_retries", o.max_retries);
  args.read("timeout", o.timeout);
  if (const core::Value* postprocessors = args.find("postprocessors")) {
    o.postprocessors = postprocessors_from_value<std::vector<core::AudioTranscript>>(*postprocessors);
  }
  args.read("credentials_path", o.credentials_path);
  args.read("credentials_info", o.credentials_info);
  args.read("project_id", o.project_id);
  args.read("location", o.location);
  args.read("lm_request_processor", o.lm_request_processor);
  return o;
}

}  // namespace

const ConverterDescriptor& LMBasedGeminiAudioToText::descriptor() {
  static const ConverterDescriptor d{
      .name = "LMBasedGeminiAudioToText",
      .path = "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.lm_based.gemini_audio_to_text.LMBasedGeminiAudioToText",
      .init_args = {"self", "api_key", "model", "prompt", "system_prompt", "user_prompt", "max_retries", "timeout",
                    "postprocessors", "credentials_path", "credentials_info", "project_id", "location",
                    "lm_request_processor"},
      .factory = [](core::Options options) -> ConverterPtr {
        return std::make_shared<LMBasedGeminiAudioToText>(read_options(ConstructorArgs(descriptor(), std::move(options))));
      },
      // The preset constructor of the LM-based transcriber, building this class.
      .from_preset = [](const core::Value& preset_name, core::Options options) -> ConverterPtr {
        const core::Mapping lm_invoker_kwargs = pop_mapping_option(options, "lm_invoker_kwargs").value_or(core::Mapping());
        const core::Mapping prompt_builder_kwargs =
            pop_mapping_option(options, "prompt_builder_kwargs").value_or(core::Mapping());
        return from_preset(preset_name, lm_invoker_kwargs, prompt_builder_kwargs, {},
                           read_options(ConstructorArgs(descriptor(), std::move(options))));
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based
