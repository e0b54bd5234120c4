#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/parse_json.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/test_flow_components.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {
namespace {

using namespace testing;
using core::AudioTranscript;
using core::Value;

constexpr char kLogger[] = "tests.hybrid_flows.planning";

using Parts = FlowParts<kLogger>;

// ---- Chunk planning and transcript mapping ----

TEST(SegmentVideoTest, TheSegmenterWayReadsBoundsFromMetadata) {
  const std::vector<inference::AttachmentPtr> chunks = {
      attachment_of("c0", "c0", "video/mp4", {{"start_time", 0.0}, {"end_time", 2.0}}),
      attachment_of("c1", "c1", "video/mp4", {{"start_time", "2.5"}}),
      attachment_of("c2", "c2", "video/mp4", {{"start_time", 4}, {"end_time", 2}}),
      attachment_of("c3", "c3", "video/mp4"),
      attachment_of("c4", "c4", "video/mp4", {{"start_time", Value()}, {"end_time", 7.0}}),
      attachment_of("c5", "c5", "video/mp4", {{"start_time", 6.0}, {"end_time", 6.0}}),
  };
  Parts parts{.segmenter = std::make_shared<RecordingSegmenter>(
                  [&](const inference::AttachmentPtr&) { return media_toolkit::MediaValue(chunks); })};
  const std::vector<AudioTranscript> transcripts = {said("ignored", 0, 100)};
  const flows::ChunkPlan plan = core::syncify(
      flows::_segment_video(parts.context(), attachment_of("v", "v.mp4", "video/mp4"), transcripts));
  EXPECT_EQ(plan.chunks, chunks);
  const std::vector<flows::ChunkBound> want = {{0.0, 2.0}, {2.5, 3.5}, {4.0, 5.0}, {3.0, 4.0}, {4.0, 7.0}, {6.0, 7.0}};
  EXPECT_EQ(plan.bounds, want);

  parts.segmenter->script = [](const inference::AttachmentPtr&) {
    return media_toolkit::MediaValue(attachment_of("c", "c", "video/mp4", {{"start_time", "soon"}}));
  };
  EXPECT_THROW(core::syncify(flows::_segment_with_segmenter(parts.context(), attachment_of("v", "v", "video/mp4"))),
               core::ValueError);
  parts.segmenter->script = [](const inference::AttachmentPtr&) {
    return media_toolkit::MediaValue(std::vector<inference::AttachmentPtr>{});
  };
  const flows::ChunkPlan empty =
      core::syncify(flows::_segment_with_segmenter(parts.context(), attachment_of("v", "v", "video/mp4")));
  EXPECT_TRUE(empty.chunks.empty());
  EXPECT_TRUE(empty.bounds.empty());
}

TEST(SegmentVideoTest, TheTranscriptWayAndTheSingleChunk) {
  const std::vector<AudioTranscript> transcripts = {said("a", 2.0, 2.0), said("b", 5.0, 4.0), said("c", 0.5, 3.0)};
  const std::vector<flows::ChunkBound> windows = {{2.0, 3.0}, {5.0, 6.0}, {0.5, 3.0}};
  const auto video = attachment_of("v", "v.mp4", "video/mp4");

  Parts transcriber_only{.transcriber = std::make_shared<RecordingTranscriber>()};
  const flows::ChunkPlan unclipped = core::syncify(flows::_segment_video(transcriber_only.context(), video, transcripts));
  EXPECT_EQ(unclipped.bounds, windows);
  EXPECT_EQ(unclipped.chunks, (std::vector<inference::AttachmentPtr>{video, video, video}));
  EXPECT_TRUE(transcriber_only.processors->empty()) << "no clipper is built";

  Parts with_captioner{.video = std::make_shared<RecordingVideoCaptioner>()};
  auto clipper = std::make_shared<RecordingProcessor>([](const inference::AttachmentPtr&) {
    return media_toolkit::MediaValue(std::vector{attachment_of("k0", "k0", "video/mp4"), attachment_of("k1", "k1", "video/mp4"),
                                                 attachment_of("k2", "k2", "video/mp4")});
  });
  with_captioner.processors->set(std::string(UTILITY_VIDEO_CLIPPER), clipper);
  const flows::ChunkPlan clipped = core::syncify(flows::_segment_video(with_captioner.context(), video, transcripts));
  EXPECT_EQ(clipped.bounds, windows);
  ASSERT_EQ(clipped.chunks.size(), 3u);
  ASSERT_EQ(clipper->options_seen.size(), 1u) << "all windows in one call";
  const auto config = clipper->options_seen[0].at("process_config").as<media_toolkit::processor::GstVideoClipProcessConfig>();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->windows.size(), 3u);
  EXPECT_EQ(config->windows[1].end, 6.0);

  clipper->script = [](const inference::AttachmentPtr&) { return media_toolkit::MediaValue(std::vector<inference::AttachmentPtr>{}); };
  try {
    core::syncify(flows::_segment_video(with_captioner.context(), video, transcripts));
    ADD_FAILURE();
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The video clipping operation failed: no clips were produced for the transcript segments. Check that "
              "the video is readable, then try again.");
  }

  ::quor::testing::LogCapture logs(kLogger);
  const flows::ChunkPlan single = core::syncify(flows::_segment_video(transcriber_only.context(), video, {}));
  EXPECT_EQ(single.chunks, std::vector<inference::AttachmentPtr>{video});
  EXPECT_EQ(single.bounds, (std::vector<flows::ChunkBound>{{0.0, 1.0}}));
  EXPECT_EQ(logs.texts(), std::vector<std::string>{"No segmenter and no transcripts, using single video chunk"});
}

TEST(MapTranscriptsTest, EachTranscriptGoesToTheChunkHoldingMostOfIt) {
  struct Case {
    const char* name;
    std::vector<AudioTranscript> transcripts;
    std::vector<flows::ChunkBound> chunks;
    std::vector<std::vector<std::string>> want;
  };
  const std::vector<flows::ChunkBound> halves = {{0.0, 10.0}, {10.0, 20.0}};
  const Case cases[] = {
      {"a tie keeps the earlier chunk", {said("t", 8, 12)}, halves, {{"t"}, {}}},
      {"two thirds win", {said("t", 8, 14)}, halves, {{}, {"t"}}},
      {"a point on a shared bound", {said("t", 5, 5)}, {{0, 5}, {5, 10}}, {{"t"}, {}}},
      {"after the last chunk: dropped", {said("t", 25, 26)}, halves, {{}, {}}},
      {"in a gap: dropped", {said("t", 11, 12)}, {{0, 10}, {13, 20}}, {{}, {}}},
      {"reversed is a point at its start", {said("t", 6, 4)}, {{0, 5}, {5, 10}}, {{}, {"t"}}},
      {"the first listed of two full scores", {said("t", 12, 14)}, {{10, 20}, {0, 30}}, {{"t"}, {}}},
      {"no transcripts", {}, {{0, 1}, {1, 2}, {2, 3}}, {{}, {}, {}}},
      {"no chunks", {said("t", 0, 1)}, {}, {}},
      {"input order within a chunk", {said("B", 20, 21), said("A", 5, 6)}, {{0, 30}}, {{"B", "A"}}},
  };
  for (const auto& c : cases) {
    const auto mapped = flows::_map_transcripts(c.transcripts, c.chunks);
    std::vector<std::vector<std::string>> texts;
    for (const auto& list : mapped) {
      texts.emplace_back();
      for (const auto& t : list) texts.back().push_back(t.text);
    }
    EXPECT_EQ(texts, c.want) << c.name;
  }
  EXPECT_EQ(flows::_find_best_chunk_for_transcript(said("t", 25, 26), halves), -1);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
