// The contract of every audio converter: a transcript as a list of timed
// segments (convert) or as the TextResult all converters share
// (convert_to_text_result), and the component-run entry.
#pragma once

#include <string>
#include <vector>

#include "quor/core/component.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/modality_converter.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter::audio_to_text {

// The arguments of one audio conversion. A null source counts as absent;
// `audio_source` wins when both are given. `options` are the extra named
// options, handed to _convert unchanged; naming a source argument among them
// is a TypeError (an argument given twice).
struct AudioToTextRequest {
  core::Value audio_source{};
  core::Value source{};
  core::Options options{};
};

// Root of the audio converters. The base keeps no per-call state, so one
// instance may serve concurrent conversions; what a subclass caches between
// calls is its own concern.
class BaseAudioToText : public BaseModalityConverter, public core::Component {
 public:
  // The segments _convert returned for the selected source. ValueError
  // "Either `audio_source` or `source` must be provided." when both are
  // absent, before any work. Empty text or bytes pass on to _convert.
  core::Task<std::vector<core::AudioTranscript>> convert(AudioToTextRequest request);

  // The same transcript as a TextResult tagged "transcript" (see
  // result_utils.h). Errors of convert pass unchanged.
  core::Task<schema::TextResult> convert_to_text_result(AudioToTextRequest request);

  // The general converter contract: `source` by name, an "audio_source"
  // among `options` taken as the audio family's own name for the source.
  core::Task<schema::TextResult> convert(core::Value source, core::Options options) override;

 protected:
  // Receives the selected source (text or Bytes) and the caller's extra
  // options. The base body throws NotImplementedError.
  virtual core::Task<std::vector<core::AudioTranscript>> _convert(core::Value audio_source,
                                                                  core::Options options);

  // Reads only the input "audio_source", which must be text with a
  // non-whitespace character or non-empty Bytes (ValueError otherwise), and
  // converts it; every other input is dropped. The result is a list of
  // AudioTranscript objects.
  core::Task<core::Value> _run(core::Options inputs) override;
  // "[Start 'Class'] Converting audio to text from: <source>": Bytes as
  // "<bytes>", text quoted with links redacted and base64-like payloads shown
  // by kind and length only.
  std::string _format_input_event(const core::Mapping& input_dict) const override;
  // "[Finished 'Class'] Converted audio to text: <n> audio transcript(s)".
  std::string _format_output_event(const core::Value& output) const override;
};

namespace detail {

// How a source appears in log lines and events: "<bytes>" for Bytes, text
// through loggable_source in quotes, anything else in its printable form.
std::string shown_audio_source(const core::Value& audio_source);

}  // namespace detail

}  // namespace quor::multimodal::modality_converter::audio_to_text
