#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quor/core/parse_json.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/test_flow_components.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {
namespace {

using namespace testing;
using core::Value;

constexpr const char* kLogger = "tests.hybrid_flows.frames";

std::vector<inference::AttachmentPtr> frames_of(std::size_t n, bool with_offsets = true) {
  std::vector<inference::AttachmentPtr> frames;
  for (std::size_t i = 0; i < n; ++i)
    frames.push_back(attachment_of(fmt::format("frame {}", i), fmt::format("f{}.png", i), "image/png",
                                   with_offsets ? core::Mapping{{"time_offset", static_cast<double>(i)}}
                                                : core::Mapping{}));
  return frames;
}

FlowContextPtr context_with(std::shared_ptr<RecordingImageCaptioner> captioner,
                            std::shared_ptr<RecordingProcessor> sampler) {
  auto processors = std::make_shared<ProcessorMap>();
  if (sampler) processors->set(std::string(UTILITY_FRAME_SAMPLER), sampler);
  return std::make_shared<FlowContext>(FlowContextOptions{
      .image_captioner = std::move(captioner), .processors = processors, .logger = core::LoggerManager().get_logger(kLogger)});
}

std::vector<std::string> history_in(const CaptionCall& call) {
  std::vector<std::string> captions;
  if (const core::Value* context = call.options.find("multimodal_context"))
    for (const auto& item : context->as_list())
      if (auto a = inference::as_attachment(item); a && a->filename == PREVIOUS_CAPTIONS_FILENAME) {
        const core::Json json = core::parse_json(a->data.view());
        for (const auto& c : json["captions"]) captions.push_back(c.get<std::string>());
      }
  return captions;
}

struct StrideCase {
  std::size_t frames;
  std::vector<std::size_t> captioned;
  // For the last call: the frames sent before the captioned one, and its history.
  std::vector<std::size_t> last_context_frames;
  std::vector<std::size_t> last_history;  // indices of the frames whose captions are sent
};

TEST(FrameCaptioningTest, CaptionsTheLastFrameOfEachFullStrideWithItsWindow) {
  const StrideCase cases[] = {
      {9, {8}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {10, {9}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
      {25, {9, 19}, {10, 11, 12, 13, 14, 15, 16, 17, 18}, {9}},
      {120, {9, 19, 29, 39, 49, 59, 69, 79, 89, 99, 109, 119},
       {110, 111, 112, 113, 114, 115, 116, 117, 118}, {19, 29, 39, 49, 59, 69, 79, 89, 99, 109}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const auto frames = frames_of(c.frames);
    auto captioner = std::make_shared<RecordingImageCaptioner>([&](std::size_t, const CaptionCall& call) {
      return caption_answer("caption of " + std::string(call.source.view()));
    });
    auto sampler = std::make_shared<RecordingProcessor>([&](const inference::AttachmentPtr&) { return media_toolkit::MediaValue(frames); });
    const core::Options options{{"multimodal_context", core::List{"A"}}};
    const core::VideoCaptionMetadata result = core::syncify(flows::_caption_video_with_image_captioner(
        context_with(captioner, sampler), attachment_of("video", "v.mp4", "video/mp4"), options));
    const auto calls = captioner->calls();
    ASSERT_EQ(calls.size(), c.captioned.size());
    for (std::size_t k = 0; k < calls.size(); ++k)
      EXPECT_EQ(calls[k].source.view(), fmt::format("frame {}", c.captioned[k]));
    std::vector<std::string> want_names;
    for (std::size_t i : c.last_context_frames) want_names.push_back(fmt::format("f{}.png", i));
    if (!c.last_history.empty()) want_names.emplace_back(PREVIOUS_CAPTIONS_FILENAME);
    want_names.emplace_back("A");
    EXPECT_EQ(calls.back().context_names(), want_names);
    std::vector<std::string> want_history;
    for (std::size_t i : c.last_history) want_history.push_back(fmt::format("caption of frame {}", i));
    EXPECT_EQ(history_in(calls.back()), want_history);

    ASSERT_EQ(result.segments.size(), c.captioned.size());
    const double t = static_cast<double>(c.captioned.back());
    EXPECT_EQ(result.segments.back().start_time, std::max(0.0, t - 9.0));
    EXPECT_EQ(result.segments.back().end_time, t + 1.0);
    EXPECT_EQ(result.segments.back().keyframes.at(0).time_offset, t);
    EXPECT_EQ(options.at("multimodal_context"), Value(core::List{"A"})) << "the caller's list is unchanged";
  }
}

TEST(FrameCaptioningTest, OffsetsEmptyCaptionsAndTheSummary) {
  struct Case {
    const char* name;
    core::Mapping metadata;
    double start, end, offset;
  };
  const Case cases[] = {
      {"no offset", {}, 0.0, 1.0, 0.0},
      {"offset as text", {{"time_offset", "12.5"}}, 3.5, 13.5, 12.5},
      {"offset clamped at the start", {{"time_offset", 4.0}}, 0.0, 5.0, 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto captioner = std::make_shared<RecordingImageCaptioner>();
    auto sampler = std::make_shared<RecordingProcessor>([&](const inference::AttachmentPtr&) {
      return media_toolkit::MediaValue(attachment_of("resampled", "1fps_v.mp4", "video/mp4", c.metadata));
    });
    ::quor::testing::LogCapture logs(kLogger);
    const auto result = core::syncify(flows::_caption_video_with_image_captioner(
        context_with(captioner, sampler), attachment_of("video", "v\t.mp4", "video/mp4"), {}));
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].start_time, c.start);
    EXPECT_EQ(result.segments[0].end_time, c.end);
    EXPECT_EQ(result.segments[0].keyframes.at(0).time_offset, c.offset);
    EXPECT_EQ(result.video_summary, "image caption 0");
    EXPECT_EQ(captioner->calls().at(0).context_names(), std::vector<std::string>{});
    EXPECT_EQ(logs.texts_at(core::WARNING),
              std::vector<std::string>{"Captioner is an image captioner but input 'v\\t.mp4' is a video. "
                                       "Auto-regressing to 1 fps before extracting each frame and performing "
                                       "captioning."});
  }

  // An empty caption still gives its segment, without caption or keyframe, and
  // stays out of the history and the summary.
  const auto frames = frames_of(30);
  auto captioner = std::make_shared<RecordingImageCaptioner>(
      [](std::size_t i, const CaptionCall&) { return caption_answer(i == 1 ? "" : "c" + std::to_string(i)); });
  auto sampler = std::make_shared<RecordingProcessor>([&](const inference::AttachmentPtr&) { return media_toolkit::MediaValue(frames); });
  const auto result = core::syncify(flows::_caption_video_with_image_captioner(
      context_with(captioner, sampler), attachment_of("video", "v.mp4", "video/mp4"), {}));
  ASSERT_EQ(result.segments.size(), 3u);
  EXPECT_TRUE(result.segments[1].segment_caption.empty());
  EXPECT_TRUE(result.segments[1].keyframes.empty());
  EXPECT_EQ(result.video_summary, "c0 c2");
  EXPECT_EQ(history_in(captioner->calls().at(2)), std::vector<std::string>{"c0"});
}

TEST(FrameCaptioningTest, NoFramesOrNoSamplerFailAsFrameSampling) {
  struct Case {
    const char* name;
    std::shared_ptr<RecordingProcessor> sampler;
    const char* message;
  };
  const Case cases[] = {
      {"an empty list", std::make_shared<RecordingProcessor>([](const inference::AttachmentPtr&) {
         return media_toolkit::MediaValue(std::vector<inference::AttachmentPtr>{});
       }),
       "The frame sampling operation failed: no frames were sampled from the video. Check that the video is readable, "
       "then try again."},
      {"no sampler", nullptr,
       "The frame sampling operation failed: the frame sampler failed unexpectedly. Check the media input and "
       "processing options, then try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      core::syncify(flows::_caption_video_with_image_captioner(
          context_with(std::make_shared<RecordingImageCaptioner>(), c.sampler), attachment_of("v", "v.mp4", "video/mp4"), {}));
      ADD_FAILURE();
    } catch (const exceptions::MediaOperationFailedError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
