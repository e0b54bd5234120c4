// The two shapes of an audio converter's output: the segment list and the
// TextResult tagged "transcript" whose metadata holds that list.
#pragma once

#include <string_view>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/core/value.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter::audio_to_text {

inline constexpr std::string_view TRANSCRIPT_RESULT_TAG = "transcript";

// `result`: the stripped non-blank segment texts joined by one space; `tag`:
// TRANSCRIPT_RESULT_TAG; `metadata`: an AudioTranscriptMetadata object holding
// every segment, blank ones included, unchanged.
schema::TextResult transcripts_to_text_result(const std::vector<core::AudioTranscript>& transcripts);

// The segments of either shape. From a TextResult: the segments of an
// AudioTranscriptMetadata object, or each element of a mapping's "segments"
// (empty when the key is missing) validated as an AudioTranscript (records
// pass as they are; ValidationError for anything else, TypeError when the
// value is not a list); an empty list for any other metadata.
std::vector<core::AudioTranscript> resolve_audio_transcripts(const schema::TextResult& result);
// A list comes back as it is.
std::vector<core::AudioTranscript> resolve_audio_transcripts(std::vector<core::AudioTranscript> result);
// A Value holding either shape: a TextResult object, or a list of segment
// records or mappings (validated as above). TypeError for anything else.
std::vector<core::AudioTranscript> resolve_audio_transcripts(const core::Value& result);

namespace detail {

// Each element of a segment list validated as an AudioTranscript; TypeError
// when `items` is not a list.
std::vector<core::AudioTranscript> validated_transcripts(const core::Value& items);

}  // namespace detail

}  // namespace quor::multimodal::modality_converter::audio_to_text
