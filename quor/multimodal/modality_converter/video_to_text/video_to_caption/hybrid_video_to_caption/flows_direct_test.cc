#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/test_flow_components.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {
namespace {

using namespace testing;
using core::Value;
using exceptions::MediaResultOperationError;

constexpr const char* kLogger = "tests.hybrid_flows.direct";

struct Components {
  std::shared_ptr<RecordingVideoCaptioner> video = nullptr;
  std::shared_ptr<RecordingImageCaptioner> image = nullptr;
  std::shared_ptr<RecordingProcessor> sampler = std::make_shared<RecordingProcessor>(
      [](const inference::AttachmentPtr& in) { return media_toolkit::MediaValue(in); });

  FlowContextPtr context() const {
    auto processors = std::make_shared<ProcessorMap>();
    processors->set(std::string(UTILITY_FRAME_SAMPLER), sampler);
    return std::make_shared<FlowContext>(FlowContextOptions{.video_captioner = video,
                                                            .image_captioner = image,
                                                            .processors = processors,
                                                            .logger = core::LoggerManager().get_logger(kLogger)});
  }
};

schema::Caption caption_of(core::Mapping fields) { return schema::Caption::model_validate(Value(std::move(fields))); }

struct RouteCase {
  const char* name;
  const char* mime;
  bool video, image;
  // What served: "video", "image", "frames" (the sampler, then the image captioner) or "none".
  const char* served;
  bool warns;
};

TEST(CaptionSourceTest, RoutesBetweenTheFramePathAndTheStandardPath) {
  const RouteCase cases[] = {
      {"both captioners, a video", "video/mp4", true, true, "video", false},
      {"image captioner alone, a video", "video/mp4", false, true, "frames", true},
      {"image captioner alone, no MIME type", "", false, true, "image", false},
      {"image captioner alone, an image", "image/jpeg", false, true, "image", false},
      {"video captioner alone, an image", "image/jpeg", true, false, "video", true},
      {"video captioner alone, no MIME type", "", true, false, "video", false},
      {"no captioner", "video/mp4", false, false, "none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Components parts;
    if (c.video) parts.video = std::make_shared<RecordingVideoCaptioner>();
    if (c.image) parts.image = std::make_shared<RecordingImageCaptioner>();
    const auto source = attachment_of("media bytes", "clip.jpg", c.mime);
    ::quor::testing::LogCapture logs(kLogger);
    auto result = core::syncify(flows::_caption_source(parts.context(), source, {{"number_of_captions", 2}}));
    const std::string served = c.served;
    EXPECT_EQ(parts.video ? parts.video->calls().size() : 0u, served == "video" ? 1u : 0u);
    EXPECT_EQ(parts.image ? parts.image->calls().size() : 0u, served == "image" || served == "frames" ? 1u : 0u);
    EXPECT_EQ(parts.sampler->inputs.size(), served == "frames" ? 1u : 0u);
    EXPECT_EQ(result.has_value(), served != "none");
    if (served == "video" || served == "image") {
      const auto calls = served == "video" ? parts.video->calls() : parts.image->calls();
      EXPECT_EQ(calls[0].source.view(), "media bytes");
      EXPECT_EQ(calls[0].options.at("number_of_captions"), Value(2));
    }
    EXPECT_EQ(logs.count(core::WARNING), c.warns ? 1u : 0u);
  }
}

TEST(CaptionSourceTest, AVideoCaptionerOnAnImageWarnsWithBothValuesQuotedAndStillCaptions) {
  Components parts{.video = std::make_shared<RecordingVideoCaptioner>()};
  ::quor::testing::LogCapture logs(kLogger);
  core::syncify(flows::_caption_source(parts.context(), attachment_of("x", "clip\n.jpg", "image/jpeg"), {}));
  EXPECT_EQ(logs.texts_at(core::WARNING),
            std::vector<std::string>{"Input 'clip\\n.jpg' is a segment/image with mime type 'image/jpeg', where it "
                                     "should be a video mime type instead. Proceeding with caution."});
  EXPECT_EQ(parts.video->calls().size(), 1u);
}

TEST(DirectFlowTest, CaptionFieldsWinOverOptionsAndTheContextIsTheRecordsOwnList) {
  auto video = std::make_shared<RecordingVideoCaptioner>([](std::size_t, const CaptionCall&) {
    return caption_answer("", Value(core::Mapping{{"video_summary", "A cat."},
                                                  {"segments", core::List{Value(core::Mapping{
                                                                   {"start_time", 60.0},
                                                                   {"end_time", 75.0},
                                                                   {"segment_caption", core::List{"sits"}}})}}}));
  });
  Components parts{.video = video};
  const schema::Caption caption = caption_of({{"number_of_captions", 3}});
  const core::Options options{{"number_of_captions", 7}, {"video_duration", Value()}, {"other", "kept"}};
  auto result = core::syncify(flows::flow_direct_lm_caption(parts.context(), attachment_of("v", "v.mp4", "video/mp4"),
                                                            caption, options));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->video_summary, "A cat.");
  ASSERT_EQ(result->segments.size(), 1u);
  EXPECT_EQ(result->segments[0].start_time, 60.0);
  const CaptionCall call = video->calls().at(0);
  EXPECT_EQ(call.options.at("number_of_captions"), Value(3));
  EXPECT_EQ(call.options.at("other"), Value("kept"));
  EXPECT_EQ(call.options.at("multimodal_context"), Value(core::List{}));
  EXPECT_EQ(options.at("number_of_captions"), Value(7)) << "the caller's options are unchanged";
  EXPECT_FALSE(options.contains("multimodal_context"));
}

TEST(DirectFlowTest, NoCaptionTextIsAResultErrorNamingTheCaptionerKind) {
  struct Case {
    const char* name;
    bool video, image;
    const char* kind;
  };
  for (const Case& c : {Case{"video captioner, empty answer", true, false, "video"},
                        Case{"image captioner, empty caption", false, true, "image"},
                        Case{"no captioner", false, false, "image"}}) {
    SCOPED_TRACE(c.name);
    Components parts;
    if (c.video)
      parts.video = std::make_shared<RecordingVideoCaptioner>(
          [](std::size_t, const CaptionCall&) { return caption_answer("", Value(core::Mapping{{"segments", core::List{}}})); });
    if (c.image)
      parts.image = std::make_shared<RecordingImageCaptioner>([](std::size_t, const CaptionCall&) { return caption_answer(""); });
    try {
      core::syncify(flows::flow_direct_lm_caption(parts.context(), attachment_of("i", "a.png", "image/png"),
                                                  caption_of({}), {}));
      ADD_FAILURE() << "no error";
    } catch (const MediaResultOperationError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("The video caption result is missing or has an unexpected format. The ") + c.kind +
                    " captioner returned no caption. Check the selected captioner, then try again.");
      EXPECT_EQ(e.debug_info.at("stage"), Value("result"));
    }
  }
}

struct ParseCase {
  const char* name;
  Value metadata;
  std::string result;
  std::string summary;      // on success
  std::size_t segments;
  std::string next_step;    // on failure
};

TEST(ParseVideoCaptionerResultTest, TakesTheAnswerWholeOrRefusesIt) {
  auto segment = [](Value start, Value end) {
    return Value(core::Mapping{{"start_time", std::move(start)}, {"end_time", std::move(end)}});
  };
  const ParseCase cases[] = {
      {"null metadata: the result text is the summary", Value(), "Plain.", "Plain.", 0, ""},
      {"a record as metadata counts as empty", core::record::object(core::Keyframe{}), "Plain.", "Plain.", 0, ""},
      {"segments and summary", Value(core::Mapping{{"video_summary", "S"}, {"segments", core::List{segment(1.0, 2.0)}}}),
       "ignored", "S", 1, ""},
      {"empty everything", Value(core::Mapping{{"video_summary", ""}, {"segments", core::List{}}}), "", "", 0, ""},
      {"null segments", Value(core::Mapping{{"segments", Value()}}), "", "",
       0, "The segments are not a list. Check the video captioner output."},
      {"third item lacks nothing but has a bad type",
       Value(core::Mapping{{"segments", core::List{segment(0.0, 1.0), segment(1.0, 2.0), segment(2.0, "late")}}}), "",
       "", 0, "Segment 2 has an invalid end_time. Check the video captioner output."},
      {"keyframe missing its offset",
       Value(core::Mapping{{"segments", core::List{Value(core::Mapping{
                                            {"keyframes", core::List{Value(core::Mapping{{"caption", "c"}})}}})}}}),
       "", "", 0, "Segment 0 keyframe 0 is missing time_offset. Check the video captioner output."},
      {"a transcript with a bad start",
       Value(core::Mapping{{"segments",
                            core::List{segment(0.0, 1.0),
                                       Value(core::Mapping{{"transcripts",
                                                            core::List{Value(core::Mapping{{"text", "a"},
                                                                                           {"start_time", "soon"},
                                                                                           {"end_time", 1.0}})}}})}}}),
       "", "", 0, "Segment 1 transcript 0 has an invalid start_time. Check the video captioner output."},
      {"an item that is text", Value(core::Mapping{{"segments", core::List{"not a segment"}}}), "", "", 0,
       "Segment 0 is not a valid segment. Check the video captioner output."},
      {"a one-part location", Value(core::Mapping{{"segments", core::List{segment("x", 1.0)}}}), "", "", 0,
       "Segment 0 has an invalid start_time. Check the video captioner output."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const schema::TextResult result = caption_answer(c.result, c.metadata);
    if (c.next_step.empty()) {
      const core::VideoCaptionMetadata parsed = flows::_parse_video_captioner_result(result);
      EXPECT_EQ(parsed.video_summary, c.summary);
      EXPECT_EQ(parsed.segments.size(), c.segments);
      continue;
    }
    try {
      flows::_parse_video_captioner_result(result);
      ADD_FAILURE() << "no error";
    } catch (const MediaResultOperationError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The video caption result is missing or has an unexpected format. " + c.next_step);
      EXPECT_EQ(e.debug_info.at("stage"), Value("result"));
      if (c.next_step.rfind("Segment", 0) == 0) {
        EXPECT_TRUE(e.cause());
      }
    }
  }
}

TEST(BuiltInFlowsTest, AreRegisteredFirstAndCheckTheirComponentGroups) {
  const auto modes = HybridVideoToCaption::flow_registry().modes();
  ASSERT_GE(modes.size(), 2u);
  EXPECT_EQ(modes[0], "direct_lm_caption");
  EXPECT_EQ(modes[1], "e2e_comprehensive");
  struct Case {
    HybridVideoToCaptionOptions options;
    const char* message;
  };
  const Case cases[] = {
      {{}, "Hybrid video captioner needs a valid video_captioner or image_captioner. Pass at least one when "
           "pipeline_mode is direct_lm_caption."},
      {{.pipeline_mode = PipelineMode::E2E_COMPREHENSIVE},
       "Hybrid video captioner needs a valid video_captioner, image_captioner, or transcriber. Pass at least one when "
       "pipeline_mode is e2e_comprehensive."},
      // Other tests of this program may have registered further modes after these.
      {{.pipeline_mode = "nope"}, "Hybrid video captioner needs a valid pipeline_mode. Use direct_lm_caption, e2e_comprehensive, "},
  };
  for (const auto& c : cases) {
    try {
      HybridVideoToCaption captioner(c.options);
      ADD_FAILURE() << c.message;
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.message).size()), c.message);
    }
  }
  EXPECT_NO_THROW(HybridVideoToCaption({.transcriber = std::make_shared<RecordingTranscriber>(),
                                        .pipeline_mode = PipelineMode::E2E_COMPREHENSIVE}));
  EXPECT_NO_THROW(HybridVideoToCaption({.image_captioner = std::make_shared<RecordingImageCaptioner>()}));
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
