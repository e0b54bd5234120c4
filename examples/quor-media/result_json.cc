#include "result_json.h"

#include "quor/multimodal/schema/audio_transcript_result.h"
#include "quor/multimodal/schema/caption_result.h"

namespace quor::cli {

namespace {

core::Value plain_metadata(const core::Value& metadata) {
  if (auto caption = metadata.as<multimodal::schema::CaptionResult>()) return core::Value(caption->model_dump());
  if (auto transcript = metadata.as<multimodal::schema::AudioTranscriptMetadata>())
    return core::Value(transcript->model_dump());
  return metadata;
}

}  // namespace

core::Json result_json(const multimodal::schema::TextResult& result) {
  return {{"result", result.result}, {"tag", result.tag}, {"metadata", plain_metadata(result.metadata).to_json()}};
}

}  // namespace quor::cli
