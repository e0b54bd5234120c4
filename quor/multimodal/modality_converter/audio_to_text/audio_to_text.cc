#include "quor/multimodal/modality_converter/audio_to_text/audio_to_text.h"

#include <utility>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/core/text.h"
#include "quor/multimodal/modality_converter/audio_to_text/result_utils.h"
#include "quor/multimodal/utils/source_utils.h"

namespace quor::multimodal::modality_converter::audio_to_text {
namespace {

constexpr const char* kMissingSource = "Either `audio_source` or `source` must be provided.";
constexpr const char* kNotImplemented =
    "Subclasses must implement `_convert` to define the audio to text conversion process.";
constexpr const char* kInvalidRunInput =
    "The input kwargs for audio to text must include a non-empty `audio_source` key of type `str` or `bytes`.";

void reject_source_options(const core::Options& options) {
  for (const char* name : {"audio_source", "source"})
    if (options.contains(name))
      throw core::TypeError(fmt::format("convert() got multiple values for argument '{}'", name));
}

bool is_runnable_source(const core::Value& value) {
  if (value.is_str()) return !core::py_strip(value.as_str()).empty();
  if (value.is_bytes()) return !value.as_bytes().empty();
  return false;
}

}  // namespace

namespace detail {

std::string shown_audio_source(const core::Value& audio_source) {
  if (audio_source.is_bytes()) return "<bytes>";
  if (audio_source.is_str()) return core::py_repr(core::Value(utils::loggable_source(audio_source.as_str())));
  return core::py_repr(audio_source);
}

}  // namespace detail

core::Task<std::vector<core::AudioTranscript>> BaseAudioToText::convert(AudioToTextRequest request) {
  reject_source_options(request.options);
  core::Value selected = request.audio_source.is_none() ? std::move(request.source) : std::move(request.audio_source);
  if (selected.is_none()) throw core::ValueError(kMissingSource);
  try {
    co_return co_await _convert(std::move(selected), std::move(request.options));
  } catch (const std::system_error& e) {
    // A cancel that lands between two waits shows as Asio refusing the next await.
    core::throw_if_aborted(e, "audio conversion cancelled");
    throw;
  }
}

core::Task<schema::TextResult> BaseAudioToText::convert_to_text_result(AudioToTextRequest request) {
  std::vector<core::AudioTranscript> transcripts = co_await convert(std::move(request));
  co_return transcripts_to_text_result(transcripts);
}

core::Task<schema::TextResult> BaseAudioToText::convert(core::Value source, core::Options options) {
  AudioToTextRequest request{.source = std::move(source)};
  if (auto audio_source = options.pop("audio_source")) request.audio_source = std::move(*audio_source);
  request.options = std::move(options);
  co_return co_await convert_to_text_result(std::move(request));
}

core::Task<std::vector<core::AudioTranscript>> BaseAudioToText::_convert(core::Value, core::Options) {
  throw core::NotImplementedError(kNotImplemented);
  co_return std::vector<core::AudioTranscript>{};
}

core::Task<core::Value> BaseAudioToText::_run(core::Options inputs) {
  core::Value audio_source = inputs.get("audio_source", nullptr);
  if (!is_runnable_source(audio_source)) throw core::ValueError(kInvalidRunInput);
  AudioToTextRequest request{.audio_source = std::move(audio_source)};
  std::vector<core::AudioTranscript> transcripts = co_await convert(std::move(request));
  core::List output;
  output.reserve(transcripts.size());
  for (auto& transcript : transcripts) output.push_back(core::record::object(std::move(transcript)));
  co_return core::Value(std::move(output));
}

std::string BaseAudioToText::_format_input_event(const core::Mapping& input_dict) const {
  return "[Start '" + class_name() + "'] Converting audio to text from: " +
         detail::shown_audio_source(input_dict.get("audio_source", nullptr));
}

std::string BaseAudioToText::_format_output_event(const core::Value& output) const {
  return fmt::format("[Finished '{}'] Converted audio to text: {} audio transcript(s)", class_name(),
                     output.as_list().size());
}

}  // namespace quor::multimodal::modality_converter::audio_to_text
