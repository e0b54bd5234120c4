#include "quor/multimodal/modality_converter/audio_to_text/result_utils.h"

#include <string>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/core/text.h"
#include "quor/multimodal/schema/audio_transcript_result.h"

namespace quor::multimodal::modality_converter::audio_to_text {

namespace detail {

std::vector<core::AudioTranscript> validated_transcripts(const core::Value& items) {
  if (!items.is_list()) throw core::TypeError("'" + items.type_name() + "' object is not iterable");
  std::vector<core::AudioTranscript> out;
  out.reserve(items.as_list().size());
  for (const auto& item : items.as_list()) out.push_back(core::AudioTranscript::model_validate(item));
  return out;
}

}  // namespace detail

schema::TextResult transcripts_to_text_result(const std::vector<core::AudioTranscript>& transcripts) {
  std::vector<std::string> texts;
  for (const auto& transcript : transcripts) {
    std::string text = core::py_strip(transcript.text);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  schema::AudioTranscriptMetadata metadata{.segments = transcripts};
  return schema::TextResult{.result = core::join(texts, " "),
                            .tag = std::string(TRANSCRIPT_RESULT_TAG),
                            .metadata = core::record::object(std::move(metadata))};
}

std::vector<core::AudioTranscript> resolve_audio_transcripts(const schema::TextResult& result) {
  if (auto metadata = result.metadata.as<schema::AudioTranscriptMetadata>()) return metadata->segments;
  if (result.metadata.is_mapping())
    return detail::validated_transcripts(result.metadata.as_mapping().get("segments", core::List{}));
  return {};
}

std::vector<core::AudioTranscript> resolve_audio_transcripts(std::vector<core::AudioTranscript> result) {
  return result;
}

std::vector<core::AudioTranscript> resolve_audio_transcripts(const core::Value& result) {
  if (result.is_list()) return detail::validated_transcripts(result);
  if (auto text_result = result.as<schema::TextResult>()) return resolve_audio_transcripts(*text_result);
  throw core::TypeError("'" + result.type_name() + "' object has no attribute 'metadata'");
}

}  // namespace quor::multimodal::modality_converter::audio_to_text
