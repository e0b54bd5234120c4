#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/inference/schema/lm_output.h"
#include "quor/multimodal/modality_converter/audio_to_text/result_utils.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/preset_utils.h"
#include "quor/multimodal/utils/source_utils.h"
#include "quor/multimodal/utils/time_utils.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based {
namespace {

using Transcripts = std::vector<core::AudioTranscript>;

constexpr const char* kAudioTranscriptsKey = "audio_transcripts";
constexpr const char* kNoneWarning =
    "Postprocessor %r returned None but was expected to return transcripts; keeping the previous output unchanged.";

bool has_scheme(const std::string& link) {
  std::string lowered = core::ascii_lower(link.substr(0, 8));
  return core::starts_with(lowered, "http://") || core::starts_with(lowered, "https://");
}

bool is_regular_file(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

std::string sorted_keys_repr(const core::Mapping& context) {
  std::vector<std::string> keys = context.keys();
  std::sort(keys.begin(), keys.end());
  return core::py_repr(core::Value(keys));
}

}  // namespace

const Postprocessor& normalize_transcript_timestamps_postprocessor() {
  static const Postprocessor step("normalize_transcript_timestamps",
                                  Postprocessor::Sync([](Transcripts transcripts) -> std::optional<Transcripts> {
                                    return utils::normalize_transcript_timestamps(transcripts);
                                  }));
  return step;
}

LMBasedAudioToTranscript::LMBasedAudioToTranscript(inference::LMRequestProcessorPtr lm_request_processor,
                                                   std::optional<std::vector<Postprocessor>> postprocessors)
    : lm_request_processor_(std::move(lm_request_processor)) {
  if (!lm_request_processor_) throw core::TypeError("LMBasedAudioToTranscript needs an LM request processor");
  prompt_ = lm_request_processor_->prompt_builder();
  postprocessors_ = postprocessors ? std::move(*postprocessors)
                                   : std::vector<Postprocessor>{normalize_transcript_timestamps_postprocessor()};
}

std::shared_ptr<LMBasedAudioToTranscript> LMBasedAudioToTranscript::from_lm_components(
    std::shared_ptr<inference::PromptBuilder> prompt_builder, inference::LMInvokerPtr lm_invoker,
    std::optional<std::vector<Postprocessor>> postprocessors) {
  return UsesLM::from_lm_components<LMBasedAudioToTranscript>(std::move(prompt_builder), std::move(lm_invoker),
                                                              std::move(postprocessors));
}

std::shared_ptr<LMBasedAudioToTranscript> LMBasedAudioToTranscript::from_preset(
    const core::Value& preset_name, const core::Mapping& lm_invoker_kwargs, const core::Mapping& prompt_builder_kwargs,
    std::optional<std::vector<Postprocessor>> postprocessors) {
  return from_preset_as<LMBasedAudioToTranscript>(preset_name, lm_invoker_kwargs, prompt_builder_kwargs,
                                                  std::move(postprocessors));
}

void LMBasedAudioToTranscript::set_prompt_context(const core::Value& prompt_context) {
  core::Mapping copy = core::is_truthy(prompt_context) ? core::py_dict(prompt_context) : core::Mapping{};
  std::lock_guard lock(prompt_mutex_);
  prompt_context_ = std::move(copy);
}

void LMBasedAudioToTranscript::set_prompt_context(const core::Mapping& prompt_context) {
  set_prompt_context(core::Value(prompt_context));
}

std::shared_ptr<inference::PromptBuilder> LMBasedAudioToTranscript::prompt() const {
  std::lock_guard lock(prompt_mutex_);
  return prompt_;
}

void LMBasedAudioToTranscript::replace_prompt(std::shared_ptr<inference::PromptBuilder> prompt) {
  std::lock_guard lock(prompt_mutex_);
  prompt_ = std::move(prompt);
}

void LMBasedAudioToTranscript::clear_prompt_context() {
  std::lock_guard lock(prompt_mutex_);
  prompt_context_.clear();
}

core::Mapping LMBasedAudioToTranscript::prompt_context() const {
  std::lock_guard lock(prompt_mutex_);
  return prompt_context_;
}

core::Task<Transcripts> LMBasedAudioToTranscript::_convert(core::Value audio_source, core::Options options) {
  _logger().debug("Starting LM-based audio transcription. audio_source=%s", detail::shown_audio_source(audio_source));
  inference::AttachmentPtr attachment = _resolve_audio_attachment(audio_source);
  core::Value response = co_await _invoke_transcription(std::move(attachment), options);
  Transcripts transcripts = _extract_audio_transcripts(response);
  std::vector<Postprocessor> chain = postprocessors_;
  std::string warning = kNoneWarning;
  Transcripts result = co_await run_postprocessor_chain(std::move(chain), std::move(transcripts), _logger(),
                                                        std::move(warning));
  _logger().debug("LM-based audio transcription completed. transcripts_count=%d", result.size());
  co_return result;
}

inference::AttachmentPtr LMBasedAudioToTranscript::_resolve_audio_attachment(const core::Value& audio_source) const {
  if (audio_source.is_bytes()) {
    _logger().debug("Audio source identified as bytes.");
    return inference::Attachment::from_bytes(audio_source.as_bytes());
  }
  if (!audio_source.is_str())
    throw core::TypeError("audio_source must be str or bytes, not " + audio_source.type_name());
  const std::string& text = audio_source.as_str();
  if (utils::is_youtube_url(text)) {
    _logger().debug("Audio source identified as YouTube URL: %s", detail::shown_audio_source(audio_source));
    return inference::Attachment::from_link(has_scheme(text) ? text : "https://" + text);
  }
  if (is_regular_file(text)) {
    _logger().debug("Audio source identified as local file: %s", detail::shown_audio_source(audio_source));
    return inference::Attachment::from_path(text);
  }
  throw core::ValueError("Invalid audio source: " + utils::loggable_source(text) + ".");
}

core::Task<core::Value> LMBasedAudioToTranscript::_invoke_transcription(inference::AttachmentPtr attachment,
                                                                        const core::Options& options) {
  core::Value per_call = options.get("prompt_context", nullptr);
  core::Mapping context = core::is_truthy(per_call) ? core::py_dict(per_call) : prompt_context();
  inference::EventEmitterPtr emitter = inference::as_event_emitter(options.get("event_emitter", nullptr));
  _logger().debug("Invoking LM for transcription via LMRequestProcessor. prompt_context_keys=%s",
                  sorted_keys_repr(context));
  core::List extra_contents{inference::attachment_value(std::move(attachment))};
  inference::LMRequestProcessorPtr processor = lm_request_processor_;
  co_return co_await processor->process(std::move(context), std::move(extra_contents), std::move(emitter));
}

Transcripts LMBasedAudioToTranscript::_extract_audio_transcripts(const core::Value& response) const {
  auto output = response.as<inference::LMOutput>();
  if (!output) return {};
  if (auto record = output->structured_output.as<AudioTranscripts>()) return record->audio_transcripts;
  core::Value items = _parse_structured_output(*output, kAudioTranscriptsKey, core::List{});
  if (!items.is_list()) return {};
  return detail::validated_transcripts(items);
}

const ConverterDescriptor& LMBasedAudioToTranscript::descriptor() {
  static const ConverterDescriptor d{
      .name = "LMBasedAudioToTranscript",
      .path = "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.lm_based.lm_based_audio_to_transcript.LMBasedAudioToTranscript",
      .init_args = {"self", "lm_request_processor", "postprocessors"},
      .factory = [](core::Options options) -> ConverterPtr {
        const ConstructorArgs args(descriptor(), std::move(options));
        auto processor =
            args.convert<inference::LMRequestProcessorPtr>("lm_request_processor", args.required("lm_request_processor"));
        const core::Value* postprocessors = args.find("postprocessors");
        return std::make_shared<LMBasedAudioToTranscript>(
            std::move(processor),
            postprocessors ? postprocessors_from_value<std::vector<core::AudioTranscript>>(*postprocessors) : std::nullopt);
      },
      .from_preset = [](const core::Value& preset_name, core::Options options) -> ConverterPtr {
        const core::Mapping lm_invoker_kwargs = pop_mapping_option(options, "lm_invoker_kwargs").value_or(core::Mapping());
        const core::Mapping prompt_builder_kwargs =
            pop_mapping_option(options, "prompt_builder_kwargs").value_or(core::Mapping());
        std::optional<core::Value> postprocessors = options.pop("postprocessors");
        utils::reject_from_preset_options(options, {});
        return from_preset(preset_name, lm_invoker_kwargs, prompt_builder_kwargs,
                           postprocessors ? postprocessors_from_value<std::vector<core::AudioTranscript>>(*postprocessors)
                                          : std::nullopt);
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based
