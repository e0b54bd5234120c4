// The body of a transcription answer as a Whisper-compatible server sends it:
// read into JSON as the client reads every answer, then parsed into segments
// with and without the merging of repeated ones.
#include <array>

#include "fuzz/entries.h"
#include "fuzz/quiet_loggers.h"
#include "quor/clients/openai/openai_api.h"
#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"

namespace quor::fuzz {

namespace asr = multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr;

int whisper_answer(const std::uint8_t* data, std::size_t size) {
  static const std::array<asr::ASRBasedOpenAIAudioToText, 2> converters = [] {
    quiet_loggers({"ASRBasedOpenAIAudioToText"});
    return std::array<asr::ASRBasedOpenAIAudioToText, 2>{
        asr::ASRBasedOpenAIAudioToText({.api_key = "fuzz"}),
        asr::ASRBasedOpenAIAudioToText({.api_key = "fuzz", .merge_consecutive_duplicates = true})};
  }();
  core::HttpResponse response;
  response.status = 200;
  response.body = core::Bytes(data, size);
  core::Value answer;
  try {
    answer = core::Value::from_json(clients::openai::checked_json_body(response, core::Endpoint{}));
  } catch (const core::RuntimeError&) {
    return 0;  // not JSON
  }
  for (const auto& converter : converters) {
    try {
      (void)converter._parse_openai_whisper_response(answer);
    } catch (const core::ValidationError&) {
      // A segment whose fields are not a transcript's.
    }
  }
  return 0;
}

}  // namespace quor::fuzz
