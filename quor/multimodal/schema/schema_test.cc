// Compile-time checks: the schema surface and every old location name the
// very same types (aliases, not copies or subclasses).
#include "quor/multimodal/schema/schema.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "quor/multimodal/modality_converter/schema/audio_transcript.h"
#include "quor/multimodal/modality_converter/schema/caption.h"
#include "quor/multimodal/modality_converter/schema/caption_result.h"
#include "quor/multimodal/modality_converter/schema/mermaid.h"
#include "quor/multimodal/modality_converter/schema/schema.h"
#include "quor/multimodal/modality_converter/schema/text_result.h"
#include "quor/multimodal/modality_converter/schema/video_caption_result.h"
#include "quor/multimodal/multimodal.h"
#include "quor/multimodal/schema/audio_transcript.h"
#include "quor/multimodal/schema/video_caption_metadata.h"

// The old names are deprecated on purpose; naming them here is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quor::multimodal {
namespace {

namespace s = schema;
namespace mc = modality_converter::schema;
using std::is_same_v;

static_assert(is_same_v<s::AudioTranscript, core::AudioTranscript>);
static_assert(is_same_v<s::Keyframe, core::Keyframe>);
static_assert(is_same_v<s::VideoSegment, core::VideoSegment>);
static_assert(is_same_v<s::Segment, core::VideoSegment>);
static_assert(is_same_v<s::VideoCaptionMetadata, core::VideoCaptionMetadata>);
static_assert(std::is_base_of_v<core::VideoCaptionMetadata, s::VideoCaptionResult>);

// modality_converter/schema
static_assert(is_same_v<mc::AudioTranscript, core::AudioTranscript>);
static_assert(is_same_v<mc::Caption, s::Caption>);
static_assert(is_same_v<mc::Keyframe, core::Keyframe>);
static_assert(is_same_v<mc::Segment, core::VideoSegment>);
static_assert(is_same_v<mc::TextResult, s::TextResult>);
static_assert(is_same_v<mc::VideoCaptionMetadata, core::VideoCaptionMetadata>);
static_assert(is_same_v<mc::audio_transcript::AudioTranscript, core::AudioTranscript>);
static_assert(is_same_v<mc::caption::Caption, s::Caption>);
static_assert(is_same_v<mc::caption_result::CaptionResult, s::CaptionResult>);
static_assert(is_same_v<mc::mermaid::Mermaid, s::Mermaid>);
static_assert(is_same_v<mc::text_result::TextResult, s::TextResult>);
static_assert(is_same_v<mc::video_caption_result::Keyframe, core::Keyframe>);
static_assert(is_same_v<mc::video_caption_result::Segment, core::VideoSegment>);
static_assert(is_same_v<mc::video_caption_result::VideoSegment, core::VideoSegment>);
static_assert(is_same_v<mc::video_caption_result::VideoCaptionMetadata, core::VideoCaptionMetadata>);

// schema/audio_transcript, schema/video_caption_metadata, schema/video_caption_result
static_assert(is_same_v<s::audio_transcript::AudioTranscript, core::AudioTranscript>);
static_assert(is_same_v<s::video_caption_metadata::Keyframe, core::Keyframe>);
static_assert(is_same_v<s::video_caption_metadata::Segment, core::VideoSegment>);
static_assert(is_same_v<s::video_caption_metadata::VideoSegment, core::VideoSegment>);
static_assert(is_same_v<s::video_caption_metadata::VideoCaptionMetadata, core::VideoCaptionMetadata>);
static_assert(is_same_v<s::video_caption_result::Keyframe, core::Keyframe>);
static_assert(is_same_v<s::video_caption_result::Segment, core::VideoSegment>);
static_assert(is_same_v<s::video_caption_result::VideoSegment, core::VideoSegment>);
static_assert(is_same_v<s::video_caption_result::VideoCaptionMetadata, core::VideoCaptionMetadata>);
static_assert(is_same_v<s::video_caption_result::VideoCaptionResult, s::VideoCaptionResult>);

TEST(SchemaSurfaceTest, VideoCaptionResultBehavesAsVideoCaptionMetadata) {
  core::Mapping input{
      {"video_summary", "s"},
      {"segments", core::List{core::Value(core::Mapping{{"start_time", 0}, {"end_time", 1}})}}};
  s::VideoCaptionResult old = s::VideoCaptionResult::model_validate(core::Value(input));
  const core::VideoCaptionMetadata& as_base = old;
  EXPECT_EQ(old.model_dump(), core::VideoCaptionMetadata::model_validate(core::Value(input)).model_dump());
  EXPECT_EQ(as_base.video_summary, "s");
  try {
    s::VideoCaptionResult::model_validate(core::Value(core::Mapping{}));
    FAIL();
  } catch (const core::ValidationError& e) {
    EXPECT_EQ(e.errors().at(0).loc, std::vector<std::string>{"video_summary"});
  }
}

}  // namespace
}  // namespace quor::multimodal

#pragma GCC diagnostic pop
