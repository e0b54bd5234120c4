// A Qwen3-ASR answer text, parsed into timed words and into pause-split
// segments; every word record is stripped text that is not empty.
#include <string_view>

#include "fuzz/entries.h"
#include "fuzz/quiet_loggers.h"
#include "quor/core/text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"

namespace quor::fuzz {

namespace asr = multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr;

int qwen_answer(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (quiet_loggers({"ASRBasedQwenAudioToText"}), true);
  (void)quiet;
  static const asr::ASRBasedQwenAudioToText words({.timestamp_granularity = "word"});
  static const asr::ASRBasedQwenAudioToText segments({.timestamp_granularity = "segment"});
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& record : asr::ASRBasedQwenAudioToText::_extract_word_timestamps(text, std::nullopt))
    if (record.text.empty() || record.text != core::py_strip(record.text)) __builtin_trap();
  (void)words._parse_qwen_response(text);
  (void)segments._parse_qwen_response(text);
  return 0;
}

}  // namespace quor::fuzz
