#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/redact.h"
#include "quor/core/text.h"
#include "quor/inference/schema/lm_output.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/fourier_resample.h"
#include "quor/multimodal/utils/sndfile_memory.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr {
namespace {

using core::AudioTranscript;

constexpr double MIB = 1048576.0;
constexpr std::string_view FFTW_MODULE = "fftw";

struct LadderStep {
  int sample_rate;
  int channels;
  int bit_depth;
};
constexpr LadderStep REDUCTION_LADDER[] = {{16000, 1, 16}, {8000, 1, 16}, {4000, 1, 16}, {2000, 1, 16}};

std::vector<std::string> normalise_formats(const std::optional<std::vector<std::string>>& formats) {
  std::vector<std::string> out;
  if (!formats) return out;
  for (const auto& entry : *formats) {
    std::string name = core::unicode_lower(entry);
    auto first = name.find_first_not_of('.');
    if (first == std::string::npos) {
      out.emplace_back();
      continue;
    }
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
    out.push_back(std::move(name));
  }
  return out;
}

// Decodes every frame and averages the channels into one. The bytes go with
// the reader, so that a caller handing over the only reference holds the
// encoded and the decoded audio together only while decoding.
std::pair<std::vector<float>, int> decode_mono(core::Bytes audio_bytes) {
  utils::detail::SndfileReader reader(std::move(audio_bytes));
  const int channels = reader.info().channels;
  const int rate = reader.info().samplerate;
  std::vector<float> mono;
  // Room for the resampler's in-place transform (two floats more), so the
  // whole signal is never copied.
  if (reader.info().frames > 0) mono.reserve(static_cast<std::size_t>(reader.info().frames) + 2);
  constexpr sf_count_t chunk = 65536;
  std::vector<double> buffer(static_cast<std::size_t>(chunk * channels));
  while (sf_count_t n = reader.read_frames(buffer.data(), chunk)) {
    for (sf_count_t f = 0; f < n; ++f) {
      double sum = 0;
      for (int c = 0; c < channels; ++c) sum += buffer[static_cast<std::size_t>(f * channels + c)];
      mono.push_back(static_cast<float>(sum / channels));
    }
  }
  return {std::move(mono), rate};
}

core::Bytes encode_flac16(const std::vector<float>& samples, int rate) {
  utils::detail::SndfileWriter writer(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, rate);
  constexpr std::size_t chunk = 65536;
  std::vector<std::int16_t> pcm(std::min(chunk, samples.size()));
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const std::size_t n = std::min(chunk, samples.size() - at);
    for (std::size_t i = 0; i < n; ++i) {
      // Truncation toward zero after scaling; Fourier resampling can overshoot
      // full scale slightly, so clamp to the 16-bit range first.
      pcm[i] = static_cast<std::int16_t>(std::clamp(samples[at + i] * 32767.0f, -32768.0f, 32767.0f));
    }
    writer.write_frames(pcm.data(), static_cast<sf_count_t>(n));
  }
  return writer.finish();
}

std::string ladder_row_repr(const LadderStep& step) {
  return fmt::format("{{'sample_rate': {}, 'channels': {}, 'bit_depth': {}}}", step.sample_rate, step.channels,
                     step.bit_depth);
}

const inference::LMOutput* as_lm_output(const core::Value& value) { return value.as<inference::LMOutput>().get(); }

}  // namespace

// The entries of a segments or words list as transcripts, each converted as
// it comes, so that a long list is never held as values. The first entry
// that fails validation is kept, to be raised if the list is used.
class ASRBasedOpenAIAudioToText::TranscriptItems {
 public:
  explicit TranscriptItems(std::string_view text_key) : text_key_(text_key) {}

  void add(const core::Value& entry) {
    ++read_;
    if (unused_ || failure_) return;
    core::Mapping fields;
    fields["text"] = _get_val(entry, text_key_, core::Value(std::string()));
    fields["start_time"] = _get_val(entry, "start", core::Value(0.0));
    fields["end_time"] = _get_val(entry, "end", core::Value(0.0));
    fields["lang_id"] = core::Value();
    try {
      items_.push_back(AudioTranscript::model_validate(core::Value(std::move(fields))));
    } catch (const core::ValidationError&) {
      failure_ = std::current_exception();
    }
  }
  void add_all(const core::Value& items) {
    if (items.is_list())
      for (const auto& entry : items.as_list()) add(entry);
  }
  // The entries are counted from now on, never converted.
  void set_unused() {
    unused_ = true;
    std::vector<AudioTranscript>().swap(items_);
    failure_ = nullptr;
  }
  std::size_t read() const noexcept { return read_; }
  std::vector<AudioTranscript> take(const std::optional<std::string>& lang_id) {
    if (failure_) std::rethrow_exception(failure_);
    for (AudioTranscript& item : items_) item.lang_id = lang_id;
    return std::move(items_);
  }

 private:
  std::string_view text_key_;
  std::vector<AudioTranscript> items_;
  std::size_t read_ = 0;
  bool unused_ = false;
  std::exception_ptr failure_;
};

ASRBasedOpenAIAudioToText::ASRBasedOpenAIAudioToText(OpenAIWhisperOptions options)
    : client((core::check_optional_packages(std::string(OPENAI_CLIENT_MODULE), "audio"),
              std::make_shared<const clients::openai::OpenAIClient>(clients::openai::OpenAIClientConfig{
                  options.api_key, options.base_url, options.timeout}))),
      _custom_endpoint(options.base_url.has_value()),
      model(std::move(options.model)),
      language(std::move(options.language)),
      temperature(options.temperature),
      timestamp_granularity(std::move(options.timestamp_granularity)),
      proxy(std::move(options.proxy)),
      skip_conversion_for_formats(normalise_formats(options.skip_conversion_for_formats)),
      merge_consecutive_duplicates(options.merge_consecutive_duplicates) {
  const bool text_prompt = std::holds_alternative<std::string>(options.prompt);
  set_prompt(std::move(options.prompt));
  if (text_prompt) _warn_deprecated_string_prompt();
}

core::Task<std::vector<AudioTranscript>> ASRBasedOpenAIAudioToText::_convert(core::Value audio_source, core::Options) {
  // Taken before the first suspension: a set_prompt_context that another
  // coroutine makes while this one waits cannot change this request.
  std::optional<std::string> prompt_text = _request_prompt_text();
  auto work = [this, source = std::move(audio_source), prompt = std::move(prompt_text)] {
    return _transcribe_source(source, prompt);
  };
  co_return co_await core::asyncify(std::move(work));
}

std::vector<AudioTranscript> ASRBasedOpenAIAudioToText::_transcribe_source(
    const core::Value& audio_source, const std::optional<std::string>& prompt_text) const {
  return _transcribe_audio_file(_read_audio_source(audio_source, proxy), prompt_text);
}

std::vector<AudioTranscript> ASRBasedOpenAIAudioToText::_transcribe_audio_file(
    const core::Bytes& audio, const std::optional<std::string>& prompt_text) const {
  auto& log = _logger();
  const std::optional<std::string> format = utils::detect_audio_format(audio);
  const bool skip = format && !format->empty() &&
                    std::find(skip_conversion_for_formats.begin(), skip_conversion_for_formats.end(), *format) !=
                        skip_conversion_for_formats.end();
  core::Bytes upload;
  std::string mime_type, extension;
  if (skip) {
    log.debug("Skipping audio conversion for format: %s", *format);
    upload = audio;
    auto mapped = AUDIO_FORMAT_TO_MIME_TYPE.get(*format);
    mime_type = mapped ? std::string(*mapped) : "audio/" + *format;
    extension = *format;
  } else {
    log.debug("Converting audio to mono FLAC format");
    upload = utils::convert_audio_to_mono_flac(audio);
    mime_type = AudioFormatConstants::MIME_FLAC;
    extension = AudioFormatConstants::FORMAT_FLAC;
  }
  if (upload.size() > _max_audio_size) {
    log.debug("Audio file size %d bytes exceeds the maximum allowed size: %d bytes",
              static_cast<std::int64_t>(upload.size()), static_cast<std::int64_t>(_max_audio_size));
    if (skip)
      throw core::ValueError(fmt::format(
          "Audio file size ({:.2f} MB) exceeds the maximum allowed size ({:.2f} MB). Conversion was skipped for "
          "format '{}' as specified in skip_conversion_for_formats. Please provide a smaller audio file or remove "
          "'{}' from skip_conversion_for_formats to enable automatic size reduction.",
          double(upload.size()) / MIB, double(_max_audio_size) / MIB, *format, *format));
    upload = _reduce_file_size(std::move(upload));
  }
  clients::openai::UploadFile file{"audio." + extension, std::move(upload), std::move(mime_type)};
  log.debug("Transcribing audio file: %s", file.filename);
  return _create_transcription_and_convert(file, prompt_text);
}

std::vector<AudioTranscript> ASRBasedOpenAIAudioToText::_create_transcription_and_convert(
    const clients::openai::UploadFile& audio_file, const std::optional<std::string>& prompt_text) const {
  clients::openai::TranscriptionParams params{
      .model = model,
      .file = audio_file,
      .language = language,
      .prompt = prompt_text,
      .response_format = "verbose_json",
      .temperature = temperature,
      .timestamp_granularities = {timestamp_granularity},
  };
  // A verbose answer held as a tree costs several times its text: only the
  // members read below are kept, and each segment or word becomes a
  // transcript as it is read. Words are never used once a segment is seen.
  TranscriptItems segments(WhisperResponseKeys::TEXT), words("word");
  core::JsonSelection segment, word, keep;
  segment.member(std::string(WhisperResponseKeys::TEXT)).member("start").member("end");
  segment.each([&](core::Value entry) {
    segments.add(entry);
    words.set_unused();
  });
  word.member("word").member("start").member("end");
  word.each([&](core::Value entry) {
    if (segments.read() > 0) words.set_unused();
    words.add(entry);
  });
  keep.member("error")
      .member(std::string(WhisperResponseKeys::AUDIO_TRANSCRIPTS))
      .member(std::string(WhisperResponseKeys::LANGUAGE))
      .member(std::string(WhisperResponseKeys::TEXT))
      .member(std::string(WhisperResponseKeys::SEGMENTS), std::move(segment))
      .member(std::string(WhisperResponseKeys::WORDS), std::move(word));
  const core::Value response = client->create_transcription(params, keep);
  if (_custom_endpoint && response.is_mapping()) {
    const core::Mapping& body = response.as_mapping();
    // A server may quote the key it was sent in its error.
    if (const core::Value* error = body.find("error"); error && core::is_truthy(*error))
      throw core::RuntimeError(core::shown_answer(core::py_str(*error), {client->endpoint().api_key.value_or("")}));
  }
  _logger().debug("Received transcription response with %d segments/words",
                  static_cast<std::int64_t>(segments.read() + words.read()));
  return read_response(response, &segments, &words);
}

core::Bytes ASRBasedOpenAIAudioToText::_reduce_file_size(core::Bytes audio_bytes) const {
  core::check_optional_packages({std::string(utils::SOUNDFILE_MODULE), std::string(FFTW_MODULE)}, "audio");
  auto [samples, rate] = decode_mono(std::move(audio_bytes));
  for (const LadderStep& step : REDUCTION_LADDER) {
    if (step.sample_rate != rate) {
      auto frames = static_cast<std::size_t>(double(samples.size()) * step.sample_rate / rate);
      samples = utils::fourier_resample(std::move(samples), frames);
      rate = step.sample_rate;
    }
    // No frames make no FLAC file (libsndfile writes 0 bytes), whatever its size.
    if (samples.empty()) continue;
    core::Bytes encoded = encode_flac16(samples, rate);
    _logger().debug("Reduced size with %s: %s MB (SR: %dHz, Ch: %d, Depth: %d-bit)", ladder_row_repr(step),
                    fmt::format("{:.2f}", double(encoded.size()) / MIB), step.sample_rate, step.channels,
                    step.bit_depth);
    if (encoded.size() <= _max_audio_size) return encoded;
  }
  throw core::ValueError("Unable to reduce file size below limit even with lowest quality settings");
}

core::Value ASRBasedOpenAIAudioToText::_get_val(const core::Value& obj, std::string_view key, core::Value default_value) {
  core::Value found;
  if (const auto* output = as_lm_output(obj)) {
    if (key == "text") found = core::Value(output->text);
    if (key == "structured_output") found = output->structured_output;
  } else if (auto record = obj.as<AudioTranscript>()) {
    core::Mapping fields = record->model_dump();
    if (const core::Value* v = fields.find(key)) found = *v;
  } else if (obj.is_mapping()) {
    if (const core::Value* v = obj.as_mapping().find(key)) found = *v;
  }
  return found.is_none() ? default_value : found;
}

std::vector<AudioTranscript> ASRBasedOpenAIAudioToText::_parse_items(const core::Value& items,
                                                                     const std::optional<std::string>& lang_id,
                                                                     std::string_view text_key) const {
  TranscriptItems read(text_key);
  read.add_all(items);
  return read.take(lang_id);
}

std::vector<AudioTranscript> ASRBasedOpenAIAudioToText::_parse_openai_whisper_response(const core::Value& response) const {
  return read_response(response, nullptr, nullptr);
}

std::vector<AudioTranscript> ASRBasedOpenAIAudioToText::read_response(const core::Value& response,
                                                                      TranscriptItems* segments,
                                                                      TranscriptItems* words) const {
  auto text_of = [](const core::Value& v) { return v.is_str() ? v.as_str() : std::string(); };
  const core::Value* searched = &response;
  if (const auto* output = as_lm_output(response)) {
    if (!core::is_truthy(output->structured_output)) return {AudioTranscript{output->text, 0.0, 0.0, std::nullopt}};
    searched = &output->structured_output;
  }
  auto finish = [this](std::vector<AudioTranscript> list) {
    return merge_consecutive_duplicates ? _merge_duplicate_transcripts(std::move(list)) : list;
  };

  core::Value ready = _get_val(*searched, WhisperResponseKeys::AUDIO_TRANSCRIPTS);
  if (ready.is_list()) {
    std::vector<AudioTranscript> list;
    for (const auto& entry : ready.as_list()) {
      if (auto record = entry.as<AudioTranscript>()) {
        list.push_back(*record);
      } else {
        // A mapping is validated field by field; anything else fails validation.
        list.push_back(AudioTranscript::model_validate(entry));
      }
    }
    return finish(std::move(list));
  }

  core::Value language = _get_val(*searched, WhisperResponseKeys::LANGUAGE);
  const std::optional<std::string> lang_id =
      _to_iso(language.is_str() ? std::optional<std::string>(language.as_str()) : std::nullopt);
  // Entries still in the answer are read only when needed: the words only
  // when the segments give nothing.
  std::optional<TranscriptItems> from_answer;
  auto items = [&](TranscriptItems* streamed, std::string_view key, std::string_view text_key) -> TranscriptItems& {
    if (streamed != nullptr) return *streamed;
    from_answer.emplace(text_key);
    from_answer->add_all(_get_val(*searched, key));
    return *from_answer;
  };
  std::vector<AudioTranscript> list = items(segments, WhisperResponseKeys::SEGMENTS, WhisperResponseKeys::TEXT).take(lang_id);
  if (list.empty()) list = items(words, WhisperResponseKeys::WORDS, "word").take(lang_id);
  if (!list.empty()) return finish(std::move(list));

  std::string text = text_of(_get_val(*searched, WhisperResponseKeys::TEXT));
  if (text.empty()) text = text_of(_get_val(response, WhisperResponseKeys::TEXT));
  return {AudioTranscript{std::move(text), 0.0, 0.0, lang_id}};
}

std::vector<AudioTranscript> ASRBasedOpenAIAudioToText::_merge_duplicate_transcripts(
    std::vector<AudioTranscript> transcripts) const {
  if (transcripts.empty()) return transcripts;
  std::vector<AudioTranscript> result;
  AudioTranscript current = transcripts.front();
  for (std::size_t i = 1; i < transcripts.size(); ++i) {
    const AudioTranscript& next = transcripts[i];
    if (core::py_strip(current.text) == core::py_strip(next.text)) {
      current.end_time = std::max(current.end_time, next.end_time);
      if (!current.lang_id || current.lang_id->empty()) current.lang_id = next.lang_id;
    } else {
      result.push_back(std::move(current));
      current = next;
    }
  }
  result.push_back(std::move(current));
  return result;
}

const ConverterDescriptor& ASRBasedOpenAIAudioToText::descriptor() {
  static const ConverterDescriptor d{
      .name = "ASRBasedOpenAIAudioToText",
      .path = "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.promptable_asr.openai_whisper_audio_to_text.ASRBasedOpenAIAudioToText",
      .init_args = {"self", "api_key", "model", "language", "prompt", "temperature", "timestamp_granularity", "proxy",
                    "skip_conversion_for_formats", "base_url", "merge_consecutive_duplicates", "timeout"},
      .factory = [](core::Options options) -> ConverterPtr {
        const ConstructorArgs args(descriptor(), std::move(options));
        OpenAIWhisperOptions o{.api_key = args.convert<std::string>("api_key", args.required("api_key"))};
        args.read("model", o.model);
        args.read("language", o.language);
        args.read("prompt", o.prompt);
        args.read("temperature", o.temperature);
        args.read("timestamp_granularity", o.timestamp_granularity);
        args.read("proxy", o.proxy);
        args.read("skip_conversion_for_formats", o.skip_conversion_for_formats);
        args.read("base_url", o.base_url);
        args.read("merge_consecutive_duplicates", o.merge_consecutive_duplicates);
        args.read("timeout", o.timeout);
        return std::make_shared<ASRBasedOpenAIAudioToText>(std::move(o));
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr
