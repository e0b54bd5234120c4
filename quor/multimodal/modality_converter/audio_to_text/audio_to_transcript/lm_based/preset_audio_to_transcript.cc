#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"

#include <array>
#include <cstdlib>
#include <string>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based {
namespace {

core::Json transcripts_json_schema() {
  core::Json segment = {
      {"title", "AudioTranscript"},
      {"type", "object"},
      {"properties",
       {{"text", {{"type", "string"}, {"description", "The spoken text."}}},
        {"start_time", {{"type", "number"}, {"description", "Start time in seconds from the start of the audio."}}},
        {"end_time", {{"type", "number"}, {"description", "End time in seconds from the start of the audio."}}},
        {"lang_id", {{"type", {"string", "null"}}, {"description", "ISO 639-1 language code, or null."}}}}},
      {"required", {"text", "start_time", "end_time"}},
  };
  return {
      {"title", "AudioTranscripts"},
      {"description", "Schema for structured audio transcript responses from LM invokers."},
      {"type", "object"},
      {"properties", {{"audio_transcripts", {{"type", "array"}, {"items", std::move(segment)}}}}},
  };
}

}  // namespace

std::span<const AudioTranscriptPreset* const> AudioTranscriptPreset::members() {
  static constexpr std::array<const AudioTranscriptPreset*, 2> all = {&DEFAULT, &GEMINI};
  return all;
}

const inference::ResponseSchemaPtr& AudioTranscripts::response_schema() {
  static const inference::ResponseSchemaPtr schema = [] {
    auto out = std::make_shared<inference::ResponseSchema>();
    out->name = std::string(record_name);
    out->json_schema = transcripts_json_schema();
    out->validate = [](const core::Value& answer) { return core::record::object(model_validate(answer)); };
    return out;
  }();
  return schema;
}

const core::TextMap<AudioTranscriptPresetSettingsPtr>& preset_config() {
  static const core::TextMap<AudioTranscriptPresetSettingsPtr> table = [] {
    core::TextMap<AudioTranscriptPresetSettingsPtr> out;
    auto gemini = std::make_shared<const AudioTranscriptPresetSettings>(AudioTranscriptPresetSettings{
        DEFAULT_SYSTEM_PROMPT, DEFAULT_USER_PROMPT, DEFAULT_MODEL_ID, AudioTranscripts::response_schema()});
    out.emplace(AudioTranscriptPreset::GEMINI.value(), gemini);
    out.emplace(AudioTranscriptPreset::DEFAULT.value(), gemini);
    return out;
  }();
  return table;
}

std::pair<inference::LMInvokerPtr, std::shared_ptr<inference::PromptBuilder>> get_preset_audio_to_transcript(
    const core::Value& preset_name, const core::Mapping& lm_invoker_kwargs,
    const core::Mapping& prompt_builder_kwargs) {
  core::Value chosen = core::is_truthy(preset_name) ? preset_name : core::Value(AudioTranscriptPreset::DEFAULT);
  AudioTranscriptPresetSettingsPtr settings;
  if (chosen.is_str()) {
    const auto& table = preset_config();
    if (auto it = table.find(chosen.as_str()); it != table.end()) settings = it->second;
  }
  if (!settings) throw core::ValueError("Invalid preset name: " + core::py_str(preset_name));

  core::Mapping options = lm_invoker_kwargs;
  core::Value model_id;
  if (auto given = options.pop("model_id")) {
    model_id = std::move(*given);
  } else if (const char* env = std::getenv(std::string(AUDIO_TRANSCRIPTION_MODEL_ID_ENV).c_str())) {
    model_id = std::string(env);
  } else {
    model_id = settings->model_id;
  }

  core::Value api_key = options.pop("api_key").value_or(core::Value());
  core::Value credentials = options.pop("credentials").value_or(std::move(api_key));

  core::Mapping config;
  if (auto given = options.pop("config")) config = core::py_dict(*given);
  if (!config.contains("response_schema"))
    config.set("response_schema", inference::ResponseSchema::value(settings->response_schema));
  config.update(options);

  inference::LMInvokerPtr invoker = inference::build_lm_invoker(
      core::Options{{"model_id", std::move(model_id)}, {"credentials", std::move(credentials)}, {"config", config}});
  auto builder = std::make_shared<inference::PromptBuilder>(std::string(settings->system_prompt),
                                                            std::string(settings->user_prompt), prompt_builder_kwargs);
  return {std::move(invoker), std::move(builder)};
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based
