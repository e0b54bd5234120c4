#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quor/core/parse_json.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/test_keyframe_extractor.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/test_flow_components.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {
namespace {

using namespace testing;
using core::Value;

constexpr const char* kLogger = "tests.hybrid_flows.chunks";

FlowContextPtr context_of(std::shared_ptr<RecordingVideoCaptioner> video, std::shared_ptr<RecordingImageCaptioner> image,
                          std::shared_ptr<media_toolkit::keyframe_extractor::BaseKeyframeExtractor> keyframes = nullptr) {
  return std::make_shared<FlowContext>(FlowContextOptions{.video_captioner = std::move(video),
                                                          .image_captioner = std::move(image),
                                                          .keyframe_extractor = std::move(keyframes),
                                                          .logger = core::LoggerManager().get_logger(kLogger)});
}

std::vector<std::string> fifteen_captions() {
  std::vector<std::string> captions;
  for (int i = 0; i < 15; ++i) captions.push_back(fmt::format("segment {}", i));
  return captions;
}

core::Json json_of(const CaptionCall& call, std::string_view filename) {
  for (const auto& item : call.options.at("multimodal_context").as_list())
    if (auto a = inference::as_attachment(item); a && a->filename == filename) return core::parse_json(a->data.view());
  return core::Json();
}

TEST(ChunkCaptioningTest, KeyframesAreCaptionedOneByOneWithSlidingWindows) {
  std::vector<double> offsets;
  for (int i = 0; i < 12; ++i) offsets.push_back(0.1 * i);
  auto extractor = std::make_shared<media_toolkit::keyframe_extractor::testing::TestKeyframeExtractor>(offsets);
  auto image = std::make_shared<RecordingImageCaptioner>();
  const auto chunk = inference::Attachment::from_bytes(::quor::testing::make_video_mp4(1.5), "chunk.mp4");
  const std::vector<core::AudioTranscript> transcripts = {{"hello", 0.0, 1.0, std::nullopt}};
  const schema::Caption caption =
      schema::Caption::model_validate(Value(core::Mapping{{"multimodal_context", core::List{"own note"}}}));
  const core::VideoSegment segment = core::syncify(flows::_process_chunk(
      context_of(nullptr, image, extractor), chunk, {2.0, 4.0}, transcripts, caption, fifteen_captions(), {}));

  const auto calls = image->calls();
  ASSERT_EQ(calls.size(), 12u);
  std::vector<std::string> want = {std::string(TRANSCRIPT_FILENAME), std::string(PREVIOUS_SEGMENT_CAPTIONS_FILENAME),
                                   "own note"};
  EXPECT_EQ(calls[0].context_names(), want) << "keyframe 0: no images, no keyframe captions";
  want = {};
  for (int i = 2; i <= 10; ++i) want.push_back(fmt::format("keyframe_{}.png", i));
  for (const char* name : {"transcripts.json", "previous_keyframe_captions.json", "previous_segment_captions.json", "own note"})
    want.emplace_back(name);
  EXPECT_EQ(calls[11].context_names(), want);
  std::vector<std::string> keyframe_captions;
  for (int i = 1; i <= 10; ++i) keyframe_captions.push_back(fmt::format("image caption {}", i));
  EXPECT_EQ(json_of(calls[11], PREVIOUS_KEYFRAME_CAPTIONS_FILENAME)["captions"], core::Json(keyframe_captions));
  const std::vector<std::string> fifteen = fifteen_captions();
  const std::vector<std::string> last_ten(fifteen.begin() + 5, fifteen.end());
  EXPECT_EQ(json_of(calls[11], PREVIOUS_SEGMENT_CAPTIONS_FILENAME)["captions"], core::Json(last_ten));
  EXPECT_EQ(json_of(calls[11], PREVIOUS_SEGMENT_CAPTIONS_FILENAME)["description"],
            "Captions generated for the preceding video segments in chronological order. Use these to maintain "
            "narrative and descriptive consistency with what has already been described.");

  EXPECT_EQ(segment.start_time, 2.0);
  EXPECT_EQ(segment.end_time, 4.0);
  EXPECT_EQ(segment.transcripts, transcripts);
  ASSERT_EQ(segment.keyframes.size(), 12u);
  EXPECT_DOUBLE_EQ(segment.keyframes[11].time_offset, 1.1);
  EXPECT_EQ(segment.segment_caption.at(0), "image caption 0");
  EXPECT_EQ(caption.multimodal_context.size(), 1u) << "the caller's record keeps its own list";
}

TEST(ChunkCaptioningTest, SummaryAgainstSegmentsOnBothPaths) {
  const Value two_segments(core::Mapping{
      {"segments", core::List{Value(core::Mapping{{"segment_caption", core::List{"a"}},
                                                  {"keyframes", core::List{Value(core::Mapping{{"caption", "a"}, {"time_offset", 1.0}})}}}),
                              Value(core::Mapping{{"segment_caption", core::List{"b", "c"}}})}}});
  struct Case {
    const char* name;
    std::string summary;
    bool keyframes;
    std::vector<std::string> captions;
    std::size_t keyframe_count;
  };
  const Case cases[] = {
      {"whole chunk, summary first", "S", false, {"S", "a", "b", "c"}, 1},
      {"whole chunk, no summary", "", false, {"a", "b", "c"}, 1},
      {"keyframe, summary only", "S", true, {"S"}, 1},
      {"keyframe, segments", "", true, {"a", "b", "c"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto video = std::make_shared<RecordingVideoCaptioner>(
        [&](std::size_t, const CaptionCall&) { return caption_answer(c.summary, two_segments); });
    std::shared_ptr<RecordingProcessor> extractor;
    auto ctx = context_of(video, nullptr);
    const schema::Caption caption = schema::Caption::model_validate(Value(core::Mapping{}));
    flows::ChunkCaptions got;
    if (c.keyframes) {
      const std::vector keyframes = {attachment_of("k", "k.png", "image/png", {{"time_offset", 7.5}})};
      got = core::syncify(flows::_caption_with_keyframes(ctx, keyframes, {}, caption, {}, {}));
      if (!c.summary.empty()) {
        EXPECT_EQ(got.keyframes.at(0).time_offset, 7.5);
      }
    } else {
      got = core::syncify(flows::_caption_chunk_directly(ctx, attachment_of("c", "c.mp4", "video/mp4"), {}, caption, {}, {}));
    }
    EXPECT_EQ(got.captions, c.captions);
    EXPECT_EQ(got.keyframes.size(), c.keyframe_count);
  }
}

TEST(ChunkCaptioningTest, CaptionFieldsWinAndTheCallersOptionsStayTheirs) {
  auto video = std::make_shared<RecordingVideoCaptioner>();
  const schema::Caption caption = schema::Caption::model_validate(
      Value(core::Mapping{{"language", "English"}, {"multimodal_context", core::List{"mine"}}}));
  const core::Options options{{"language", "Indonesian"}, {"multimodal_context", core::List{"ignored"}}};
  const std::vector<core::AudioTranscript> transcripts = {{"é", 0.0, 1.0, std::nullopt}};
  core::syncify(flows::_process_chunk(context_of(video, nullptr), attachment_of("c", "c.mp4", "video/mp4"), {0.0, 1.0},
                                      transcripts, caption, {}, options));
  const CaptionCall call = video->calls().at(0);
  EXPECT_EQ(call.options.at("language"), Value("English"));
  EXPECT_EQ(call.context_names(), (std::vector<std::string>{std::string(TRANSCRIPT_FILENAME), "mine"}));
  const auto transcript_json = inference::as_attachment(call.options.at("multimodal_context").as_list()[0]);
  EXPECT_EQ(transcript_json->data.view(),
            "[\n  {\n    \"text\": \"é\",\n    \"start_time\": 0.0,\n    \"end_time\": 1.0,\n    \"lang_id\": null\n  }\n]");
  EXPECT_EQ(options.at("multimodal_context"), Value(core::List{"ignored"}));
  EXPECT_EQ(caption.multimodal_context.size(), 1u);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
