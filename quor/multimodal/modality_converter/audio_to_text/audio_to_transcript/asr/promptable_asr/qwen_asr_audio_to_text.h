// Transcription with Qwen3-ASR behind an OpenAI-compatible chat-completions
// endpoint (by default a local server). The whole audio travels base64-encoded
// in one request; the model answers with one tagged text holding the
// language, the transcript and a timing per word, which becomes one segment
// per word or words grouped at pauses.
//
// Source resolution and encoding run on the library's worker pool; the
// request is awaited on the caller's executor. Conversions may run
// concurrently; the settings below must not be changed while one is in flight.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/clients/openai/openai_client.h"
#include "quor/core/bytes.h"
#include "quor/core/inline_data_body.h"
#include "quor/core/regex.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr {

namespace qwen_asr {
inline constexpr const auto& AUDIO_FORMAT_TO_MIME_TYPE = AudioFormatConstants::FORMAT_TO_MIME_TYPE;
inline constexpr std::string_view DEFAULT_MIME_TYPE = AudioFormatConstants::MIME_WAV;
inline constexpr double DEFAULT_REQUEST_TIMEOUT = 120.0;
inline constexpr double DEFAULT_SEGMENT_GAP_THRESHOLD = 2.0;
inline constexpr std::string_view DEFAULT_BASE_URL = "http://localhost:8000/v1";
inline constexpr std::string_view TAG_LANGUAGE = "<|language|>";
inline constexpr std::string_view TAG_TEXT = "<|text|>";
inline constexpr std::string_view TAG_TIMESTAMPS = "<|timestamps|>";
// One timed word: "<|start|>word" followed by "<|end|>", which is left for
// the next word to start with.
inline constexpr std::string_view WORD_TIMESTAMP_PATTERN =
    R"(<\|(\d+(?:\.\d+)?)\|>([^<]+)(?=<\|(\d+(?:\.\d+)?)\|>))";
}  // namespace qwen_asr

struct QwenAsrOptions {
  std::string api_key = "NOKEY";  // for servers that check no key
  std::string model = "Qwen/Qwen3-ASR-1.7B";
  std::string base_url = std::string(qwen_asr::DEFAULT_BASE_URL);
  Prompt prompt{};  // a plain text is deprecated (one warning at construction)
  std::optional<std::string> align_text{};  // a known transcript to align instead of transcribing
  double temperature = 0.01;
  std::int64_t max_tokens = 1024;
  std::string timestamp_granularity = "segment";  // "word" or "segment"
  double segment_gap_threshold = qwen_asr::DEFAULT_SEGMENT_GAP_THRESHOLD;  // seconds
  std::optional<std::string> proxy{};  // YouTube downloads only
  double timeout = qwen_asr::DEFAULT_REQUEST_TIMEOUT;  // seconds per request
};

class ASRBasedQwenAudioToText : public PromptableASRBasedAudioToTranscript {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // ValueError "Invalid timestamp_granularity '<value>'. Must be one of
  // ['segment', 'word']." before anything else; ImportError when the client
  // is unavailable; ValueError for a base URL that is not http(s).
  explicit ASRBasedQwenAudioToText(QwenAsrOptions options);

  std::shared_ptr<const clients::openai::OpenAIClient> client;
  std::string model;
  std::optional<std::string> align_text;
  double temperature;
  std::int64_t max_tokens;
  std::string timestamp_granularity;
  double segment_gap_threshold;
  std::optional<std::string> proxy;

  // One request for the audio, carrying `prompt_text` when present;
  // RuntimeError "Qwen3-ASR returned an empty response with no choices."
  // for an answer without choices.
  core::Task<std::vector<core::AudioTranscript>> _transcribe(core::Bytes audio_bytes,
                                                             std::optional<std::string> prompt_text) const;

  // Puts the data URI of the audio ("data:<MIME type>;base64,<base64>") into
  // `body` and returns the token that stands for it in the request tree.
  static std::string _build_audio_data_uri(const core::Bytes& audio_bytes, core::InlineDataBody& body);
  // The data URI's MIME type: the detected format's, else DEFAULT_MIME_TYPE.
  static std::string _audio_mime_type(const core::Bytes& audio_bytes);

  // The tagged answer as word records, or segments of words split at pauses
  // of at least segment_gap_threshold; one untimed record when no timed word
  // is found (warning logged).
  std::vector<core::AudioTranscript> _parse_qwen_response(std::string_view raw_text) const;
  std::vector<core::AudioTranscript> _group_words_by_gap(const std::vector<core::AudioTranscript>& words,
                                                         const std::optional<std::string>& lang_id) const;
  std::optional<std::string> _extract_language(std::string_view raw_text) const;
  static std::string _extract_text(std::string_view raw_text);
  static std::vector<core::AudioTranscript> _extract_word_timestamps(std::string_view raw_text,
                                                                     const std::optional<std::string>& lang_id);

 protected:
  core::Task<std::vector<core::AudioTranscript>> _convert(core::Value audio_source, core::Options options) override;
};

// The converter's second name.
using QwenAsrAudioToText = ASRBasedQwenAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr
