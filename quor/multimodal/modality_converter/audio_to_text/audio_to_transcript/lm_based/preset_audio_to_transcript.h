// Named configurations of the LM-based transcriber: the preset names, the
// transcription prompts, the structured answer the model fills and the
// assembly of an LM invoker and a prompt builder from a preset and the
// caller's options.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/record.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/str_enum.h"
#include "quor/core/value.h"
#include "quor/inference/lm_invoker/lm_invoker.h"
#include "quor/inference/prompt_builder.h"
#include "quor/inference/schema/response_schema.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based {

// The preset names; GEMINI is a second name of the default Gemini preset.
class AudioTranscriptPreset : public core::StrEnum<AudioTranscriptPreset> {
 public:
  static constexpr std::string_view enum_name = "AudioTranscriptPreset";
  static const AudioTranscriptPreset DEFAULT;
  static const AudioTranscriptPreset GEMINI;
  static std::span<const AudioTranscriptPreset* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr AudioTranscriptPreset AudioTranscriptPreset::DEFAULT{"DEFAULT", "default"};
inline constexpr AudioTranscriptPreset AudioTranscriptPreset::GEMINI{"GEMINI", "gemini"};

// Schema for structured audio transcript responses from LM invokers.
struct AudioTranscripts {
  std::vector<core::AudioTranscript> audio_transcripts{};

  static constexpr std::string_view record_name = "AudioTranscripts";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("audio_transcripts", self.audio_transcripts);
  }
  static AudioTranscripts model_validate(const core::Value& input) {
    return core::record::validate<AudioTranscripts>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
  AudioTranscripts model_copy(const core::Mapping& updates) const { return core::record::copy_with(*this, updates); }

  // The answer layout the model is held to: its JSON schema, and a validator
  // that turns the parsed answer into an AudioTranscripts object (a
  // ValidationError when it does not fit). One shared instance.
  static const inference::ResponseSchemaPtr& response_schema();
};

inline constexpr std::string_view DEFAULT_USER_PROMPT = "Please transcribe the audio from the attached media file.";

inline constexpr std::string_view DEFAULT_SYSTEM_PROMPT =
    "You are a transcription assistant.\n"
    "\n"
    "Your job is to convert audio into structured transcripts.\n"
    "\n"
    "Output format:\n"
    "- Always return at least one item in 'audio_transcripts'.\n"
    "- Each item must include: text, start_time (sec), end_time (sec), lang_id.\n"
    "- start_time and end_time must be absolute seconds counted continuously from 0 at the\n"
    "  beginning of the video. Example: use 62.0 for 1 minute 2 seconds, not 102.0 or 1.02.\n"
    "- Do not reset timestamps back to 0 after 60 seconds.\n"
    "- Segments must be chronological, with no gaps or overlaps.\n"
    "\n"
    "Guidelines:\n"
    "1. Write speech verbatim with correct punctuation and casing.\n"
    "2. Start a new segment on speaker change, using \"Speaker N:\".\n"
    "3. For non-speech (silence, music, noise, visuals), add a segment starting with \"Non-speech:\", set "
    "lang_id=null.\n"
    "4. If audio is unclear, mark it with \"[inaudible]\" or \"[crosstalk]\".\n"
    "5. Use ISO 639-1 codes for lang_id (e.g., 'en', 'id'); use null if unknown.\n"
    "6. Align timestamps closely with actual speech boundaries.\n"
    "7. Never invent or alter speech; preserve original meaning.\n";

inline constexpr std::string_view DEFAULT_MODEL_ID = "google/gemini-3.1-flash-lite";
// Read at every preset build: the model id when the caller names none.
inline constexpr std::string_view AUDIO_TRANSCRIPTION_MODEL_ID_ENV = "DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID";

struct AudioTranscriptPresetSettings {
  std::string_view system_prompt;
  std::string_view user_prompt;
  std::string_view model_id;
  inference::ResponseSchemaPtr response_schema;
};
using AudioTranscriptPresetSettingsPtr = std::shared_ptr<const AudioTranscriptPresetSettings>;

// The preset table: both members map to one settings object. Looked up by a
// member or its exact text.
const core::TextMap<AudioTranscriptPresetSettingsPtr>& preset_config();

// The (LM invoker, prompt builder) of a preset. `preset_name` is a member, a
// text or null; a falsy name selects DEFAULT, an unknown one is a ValueError
// "Invalid preset name: <name>". From `lm_invoker_kwargs`: "model_id" (even
// null) beats AUDIO_TRANSCRIPTION_MODEL_ID_ENV, which beats the preset;
// "credentials" beats "api_key"; "config" (a mapping or a list of pairs, else
// TypeError) is the base of the invoker's config, which gets the preset's
// response schema unless it names one, and every other entry on top. The
// prompt builder has the preset's templates and the `prompt_builder_kwargs`
// (naming a template again is a TypeError). The invoker is built first; the
// caller's mappings are never changed.
std::pair<inference::LMInvokerPtr, std::shared_ptr<inference::PromptBuilder>> get_preset_audio_to_transcript(
    const core::Value& preset_name, const core::Mapping& lm_invoker_kwargs = {},
    const core::Mapping& prompt_builder_kwargs = {});

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based
