#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/source_utils.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr {
namespace {

using core::AudioTranscript;
using namespace qwen_asr;

const core::Regex& word_timestamp_regex() {
  static const core::Regex regex(WORD_TIMESTAMP_PATTERN);
  return regex;
}

// The text after the first `tag`, or absent when there is none.
std::optional<std::string_view> after(std::string_view text, std::string_view tag) {
  auto pos = text.find(tag);
  if (pos == std::string_view::npos) return std::nullopt;
  return text.substr(pos + tag.size());
}

// A time tag's digits (the pattern admits nothing else) as seconds, as
// float() reads them: too many digits give inf, never 0.
double seconds(std::string_view digits) { return core::parse_float_literal(digits).value_or(0.0); }

// py_strip, short-cut for the usual word that starts and ends with a
// printable ASCII character.
std::string stripped(std::string_view text) {
  auto plain = [](char c) { return c > 0x20 && c < 0x7f; };
  if (!text.empty() && plain(text.front()) && plain(text.back())) return std::string(text);
  return core::py_strip(text);
}

// The text before the first `tag`, or all of it.
std::string_view before(std::string_view text, std::string_view tag) { return text.substr(0, text.find(tag)); }

const QwenAsrOptions& checked(const QwenAsrOptions& options) {
  if (options.timestamp_granularity != "word" && options.timestamp_granularity != "segment")
    throw core::ValueError(fmt::format("Invalid timestamp_granularity '{}'. Must be one of ['segment', 'word'].",
                                       options.timestamp_granularity));
  core::check_optional_packages(std::string(OPENAI_CLIENT_MODULE), "audio");
  return options;
}

}  // namespace

ASRBasedQwenAudioToText::ASRBasedQwenAudioToText(QwenAsrOptions options)
    : client(std::make_shared<const clients::openai::OpenAIClient>(clients::openai::OpenAIClientConfig{
          checked(options).api_key, options.base_url, options.timeout})),
      model(std::move(options.model)),
      align_text(std::move(options.align_text)),
      temperature(options.temperature),
      max_tokens(options.max_tokens),
      timestamp_granularity(std::move(options.timestamp_granularity)),
      segment_gap_threshold(options.segment_gap_threshold),
      proxy(std::move(options.proxy)) {
  const bool text_prompt = std::holds_alternative<std::string>(options.prompt);
  set_prompt(std::move(options.prompt));
  if (text_prompt) _warn_deprecated_string_prompt();
}

core::Task<std::vector<AudioTranscript>> ASRBasedQwenAudioToText::_convert(core::Value audio_source, core::Options) {
  // Taken before the first suspension: a set_prompt_context that another
  // coroutine makes while this one waits cannot change this request.
  std::optional<std::string> prompt_text = _request_prompt_text();
  _logger().debug("Converting audio source: %s",
                  audio_source.is_bytes() ? std::string("<bytes>")
                  : audio_source.is_str() ? utils::loggable_source(audio_source.as_str())
                                          : audio_source.type_name());
  auto resolve = [source = std::move(audio_source), proxy = proxy] { return utils::resolve_audio_source(source, proxy); };
  core::Bytes audio = co_await core::asyncify(std::move(resolve));
  co_return co_await _transcribe(std::move(audio), std::move(prompt_text));
}

std::string ASRBasedQwenAudioToText::_audio_mime_type(const core::Bytes& audio_bytes) {
  if (auto format = utils::detect_audio_format(audio_bytes))
    if (auto mime = AUDIO_FORMAT_TO_MIME_TYPE.get(*format)) return std::string(*mime);
  return std::string(DEFAULT_MIME_TYPE);
}

std::string ASRBasedQwenAudioToText::_build_audio_data_uri(const core::Bytes& audio_bytes, core::InlineDataBody& body) {
  return body.inline_base64(audio_bytes, "data:" + _audio_mime_type(audio_bytes) + ";base64,");
}

core::Task<std::vector<AudioTranscript>> ASRBasedQwenAudioToText::_transcribe(core::Bytes audio_bytes,
                                                                        std::optional<std::string> prompt_text) const {
  auto body = std::make_shared<core::InlineDataBody>();
  auto build_uri = [audio_bytes, body] { return _build_audio_data_uri(audio_bytes, *body); };
  std::string data_uri = co_await core::asyncify(std::move(build_uri));
  _logger().debug("Sending audio to Qwen3-ASR endpoint (model=%s)", model);

  core::Json content = core::Json::array();
  if (prompt_text) content.push_back({{"type", "text"}, {"text", *prompt_text}});
  content.push_back({{"type", "audio_url"}, {"audio_url", {{"url", data_uri}}}});
  core::Json extra_body = core::Json::object();
  extra_body["messages"] = core::Json::array({{{"role", "user"}, {"content", std::move(content)}}});
  if (align_text && !align_text->empty()) extra_body["align_text"] = *align_text;

  clients::openai::ChatCompletionParams params;
  params.model = model;
  params.messages = core::Json::array({{{"role", "user"}, {"content", "audio transcription request"}}});
  params.temperature = temperature;
  params.max_tokens = max_tokens;
  params.extra_body = std::move(extra_body);
  params.inline_data = std::move(body);
  core::Json response = co_await client->create_chat_completion(std::move(params));

  const core::Json* choices = response.is_object() && response.contains("choices") ? &response["choices"] : nullptr;
  if (choices == nullptr || !choices->is_array() || choices->empty())
    throw core::RuntimeError("Qwen3-ASR returned an empty response with no choices.");
  std::string answer;
  const core::Json& first = (*choices)[0];
  if (first.is_object() && first.contains("message") && first["message"].is_object()) {
    const core::Json& message = first["message"];
    if (message.contains("content") && message["content"].is_string()) answer = message["content"].get<std::string>();
  }
  _logger().debug("Raw response received (%d chars)", static_cast<std::int64_t>(core::cp_length(answer)));
  co_return _parse_qwen_response(answer);
}

std::vector<AudioTranscript> ASRBasedQwenAudioToText::_parse_qwen_response(std::string_view raw_text) const {
  std::optional<std::string> lang_id = _extract_language(raw_text);
  std::string full_text = _extract_text(raw_text);
  std::vector<AudioTranscript> words = _extract_word_timestamps(raw_text, lang_id);
  if (words.empty()) {
    _logger().warning(
        "No word timestamps found in Qwen3-ASR response; falling back to full text. The model may have returned an "
        "unexpected format.");
    // An empty transcript section stays empty; only an answer without any
    // text tag is passed on whole.
    if (full_text.empty() && raw_text.find(TAG_TEXT) == std::string_view::npos) full_text = std::string(raw_text);
    return {AudioTranscript{std::move(full_text), 0.0, 0.0, lang_id}};
  }
  if (timestamp_granularity == "segment") return _group_words_by_gap(words, lang_id);
  return words;
}

std::optional<std::string> ASRBasedQwenAudioToText::_extract_language(std::string_view raw_text) const {
  auto rest = after(raw_text, TAG_LANGUAGE);
  if (!rest) return std::nullopt;
  std::string_view name = rest->find(TAG_TEXT) != std::string_view::npos ? before(*rest, TAG_TEXT)
                                                                          : before(*rest, TAG_TIMESTAMPS);
  return _to_iso(stripped(name));
}

std::string ASRBasedQwenAudioToText::_extract_text(std::string_view raw_text) {
  auto rest = after(raw_text, TAG_TEXT);
  if (!rest) return stripped(raw_text);
  return stripped(before(*rest, TAG_TIMESTAMPS));
}

std::vector<AudioTranscript> ASRBasedQwenAudioToText::_extract_word_timestamps(std::string_view raw_text,
                                                                               const std::optional<std::string>& lang_id) {
  std::vector<AudioTranscript> words;
  auto section = after(raw_text, TAG_TIMESTAMPS);
  if (!section) return words;
  const core::Regex& regex = word_timestamp_regex();
  // Every entry holds at least two tags.
  words.reserve(static_cast<std::size_t>(std::count(section->begin(), section->end(), '<')) / 2);
  std::size_t pos = 0;
  while (true) {
    std::optional<core::Regex::Match> match = regex.search(*section, pos);
    if (!match) break;
    pos = match->end();
    std::string word = stripped(match->group(2));
    if (word.empty()) continue;
    words.push_back(AudioTranscript{std::move(word), seconds(match->group(1)), seconds(match->group(3)), lang_id});
  }
  return words;
}

std::vector<AudioTranscript> ASRBasedQwenAudioToText::_group_words_by_gap(const std::vector<AudioTranscript>& words,
                                                                          const std::optional<std::string>& lang_id) const {
  std::vector<AudioTranscript> segments;
  if (words.empty()) return segments;
  std::string text = words.front().text;
  double start = words.front().start_time;
  double end = words.front().end_time;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const AudioTranscript& word = words[i];
    if (word.start_time - end >= segment_gap_threshold) {
      segments.push_back(AudioTranscript{std::move(text), start, end, lang_id});
      text = word.text;
      start = word.start_time;
      end = word.end_time;
    } else {
      text += ' ';
      text += word.text;
      // A word that ends before the group does (out-of-order timings) never
      // shortens it.
      end = std::max(end, word.end_time);
    }
  }
  segments.push_back(AudioTranscript{std::move(text), start, end, lang_id});
  _logger().debug("Grouped %d words into %d segment(s) with gap threshold %.2fs",
                  static_cast<std::int64_t>(words.size()), static_cast<std::int64_t>(segments.size()),
                  segment_gap_threshold);
  return segments;
}

const ConverterDescriptor& ASRBasedQwenAudioToText::descriptor() {
  static const ConverterDescriptor d{
      .name = "ASRBasedQwenAudioToText",
      .path = "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.promptable_asr.qwen_asr_audio_to_text.ASRBasedQwenAudioToText",
      .init_args = {"self", "api_key", "model", "base_url", "prompt", "align_text", "temperature", "max_tokens",
                    "timestamp_granularity", "segment_gap_threshold", "proxy", "timeout"},
      .factory = [](core::Options options) -> ConverterPtr {
        const ConstructorArgs args(descriptor(), std::move(options));
        QwenAsrOptions o;
        args.read("api_key", o.api_key);
        args.read("model", o.model);
        args.read("base_url", o.base_url);
        args.read("prompt", o.prompt);
        args.read("align_text", o.align_text);
        args.read("temperature", o.temperature);
        args.read("max_tokens", o.max_tokens);
        args.read("timestamp_granularity", o.timestamp_granularity);
        args.read("segment_gap_threshold", o.segment_gap_threshold);
        args.read("proxy", o.proxy);
        args.read("timeout", o.timeout);
        return std::make_shared<ASRBasedQwenAudioToText>(std::move(o));
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr
