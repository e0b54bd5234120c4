#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/task.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/backend.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/test_keyframe_extractor.h"
#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"
#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
#include "quor/multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {
namespace {

using core::VideoCaptionMetadata;
using exceptions::ComponentConfigError;
using inference::AttachmentPtr;
using media_toolkit::processor::GstAudioExtractionProcessor;
using media_toolkit::processor::GstFrameSamplingProcessor;
using media_toolkit::processor::GstVideoClipProcessor;

constexpr std::string_view kCoreLogger =
    "quor_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption.core";

// A captioner class with a flow registry of its own; it opens the protected
// steps to the tests.
class TestCaptioner : public HybridVideoToCaptionSubclass<TestCaptioner> {
 public:
  explicit TestCaptioner(HybridVideoToCaptionOptions components = {}, core::Options options = {})
      : HybridVideoToCaptionSubclass(std::move(components), std::move(options)) {}
  using HybridVideoToCaption::_get_audio_extractor;
  using HybridVideoToCaption::_get_captions;
  using HybridVideoToCaption::_get_flow_context;
  using HybridVideoToCaption::_get_frame_sampler;
  using HybridVideoToCaption::_get_video_clipper;

 protected:
  using HybridVideoToCaptionSubclass::HybridVideoToCaptionSubclass;
};

class ChildCaptioner : public HybridVideoToCaptionSubclass<ChildCaptioner, TestCaptioner> {
 public:
  explicit ChildCaptioner(HybridVideoToCaptionOptions components = {})
      : HybridVideoToCaptionSubclass(std::move(components)) {}
};

class LateCaptioner : public HybridVideoToCaptionSubclass<LateCaptioner> {
 public:
  explicit LateCaptioner(HybridVideoToCaptionOptions components = {})
      : HybridVideoToCaptionSubclass(std::move(components)) {}
};

class QuietImageCaptioner : public image_to_text::image_to_caption::BaseImageToCaption {
 protected:
  core::Task<std::string> _get_captions(core::Bytes, std::optional<std::string>, schema::Caption,
                                        core::Options) override {
    co_return "a frame";
  }
};

class QuietTranscriber : public audio_to_text::audio_to_transcript::BaseAudioToTranscript {};

FlowHandler answering(VideoCaptionMetadata metadata) {
  return [metadata](FlowContextPtr, AttachmentPtr, schema::Caption,
                    core::Options) -> core::Task<std::optional<VideoCaptionMetadata>> { co_return metadata; };
}

VideoCaptionMetadata summary_only() { return VideoCaptionMetadata{.video_summary = "A test pattern."}; }

template <class E>
E error_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const E& e) {
    return e;
  }
  throw std::logic_error("the expected error was not raised");
}

TEST(HybridRegistry, RegisteringWarnsOfAnOverwriteAndRefusesUnknownNames) {
  testing::LogCapture logs{kCoreLogger};
  TestCaptioner::register_flow("registry_mode", answering(summary_only()));
  EXPECT_EQ(logs.size(), 0u);
  TestCaptioner captioner({.pipeline_mode = "registry_mode"});
  VideoCaptionMetadata replaced = summary_only();
  replaced.video_summary = "Replaced.";
  TestCaptioner::register_flow("registry_mode", answering(replaced));
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, core::WARNING);
  EXPECT_EQ(logs.records()[0].logger_name, kCoreLogger);
  EXPECT_EQ(logs.records()[0].text,
            "register_flow: mode 'registry_mode' already exists in TestCaptioner and will be overwritten.");
  const AttachmentPtr video = inference::Attachment::from_bytes(core::Bytes("not read"), "v.mp4");
  EXPECT_EQ(core::syncify(captioner._get_captions(video, schema::Caption{}, {}))->video_summary, "Replaced.");

  const auto unknown = error_of<ComponentConfigError>([] {
    TestCaptioner::register_flow("bad_mode", answering(summary_only()),
                                 {std::string("segmenter"), std::vector<std::string>{"segmenter", "captioner"}});
  });
  EXPECT_EQ(unknown.message(),
            "Hybrid flow registry needs a valid required_components. Unknown component captioner; use "
            "image_captioner, keyframe_extractor, segmenter, transcriber, or video_captioner.");
  EXPECT_EQ(unknown.debug_info.at("stage"), core::Value("configure"));
  EXPECT_EQ(unknown.debug_info.at("modality"), core::Value("video"));
  EXPECT_EQ(unknown.debug_info.at("parameter"), core::Value("required_components"));
  EXPECT_FALSE(TestCaptioner::flow_registry().find("bad_mode"));
}

TEST(HybridRegistry, EachClassSeesItsParentsModesOnlyUpToItsFirstUse) {
  TestCaptioner::register_flow("subclass_mode", answering(summary_only()));
  EXPECT_FALSE(HybridVideoToCaption::flow_registry().find("subclass_mode"));
  EXPECT_EQ(error_of<ComponentConfigError>([] { HybridVideoToCaption({.pipeline_mode = "subclass_mode"}); })
                .debug_info.at("parameter"),
            core::Value("pipeline_mode"));
  EXPECT_NO_THROW(TestCaptioner({.pipeline_mode = "subclass_mode"}));
  // The grandchild's registry is a copy of TestCaptioner's as it is now.
  EXPECT_NO_THROW(ChildCaptioner({.pipeline_mode = "subclass_mode"}));
  ChildCaptioner::register_flow("grandchild_mode", answering(summary_only()));
  EXPECT_FALSE(TestCaptioner::flow_registry().find("grandchild_mode"));

  HybridVideoToCaption::register_flow("early_base_mode", answering(summary_only()));
  EXPECT_NO_THROW(LateCaptioner({.pipeline_mode = "early_base_mode"}));
  HybridVideoToCaption::register_flow("late_base_mode", answering(summary_only()));
  EXPECT_NO_THROW(HybridVideoToCaption({.pipeline_mode = "late_base_mode"}));
  EXPECT_THROW(LateCaptioner({.pipeline_mode = "late_base_mode"}), ComponentConfigError);
}

TEST(HybridConstructor, ChecksTheAudioOptionsThenTheModeThenItsComponents) {
  TestCaptioner::register_flow(PipelineMode::E2E_COMPREHENSIVE, answering(summary_only()),
                               {std::vector<std::string>{"video_captioner", "image_captioner", "transcriber"}});
  TestCaptioner::register_flow("needs_transcriber", answering(summary_only()), {std::string("transcriber")});
  TestCaptioner::register_flow("needs_a_captioner", answering(summary_only()),
                               {std::vector<std::string>{"video_captioner", "image_captioner"}});
  TestCaptioner::register_flow("empty_group", answering(summary_only()), {std::vector<std::string>{}});
  TestCaptioner::register_flow("needs_nothing", answering(summary_only()));
  const auto transcriber = std::make_shared<QuietTranscriber>();
  const auto image_captioner = std::make_shared<QuietImageCaptioner>();

  struct Case {
    std::string label;
    HybridVideoToCaptionOptions components;
    std::string message;  // empty: accepted
    std::string cause = {};
  };
  const core::Value a_list(core::List{core::Value("output_format"), core::Value("mp3")});
  const std::vector<Case> cases = {
      {"a list beside an unknown mode", {.pipeline_mode = "no_such_mode", .audio_extractor_config = a_list},
       "Hybrid video captioner needs a valid audio_extractor_config. Pass a dict of audio extraction options with "
       "valid values.",
       "ValidationError"},
      {"a mistyped option", {.pipeline_mode = "needs_nothing", .audio_extractor_config = core::Mapping{{"sample_rate", "fast"}}},
       "Hybrid video captioner needs a valid audio_extractor_config. Pass a dict of audio extraction options with "
       "valid values.",
       "ValidationError"},
      {"a format that is no text", {.pipeline_mode = "needs_nothing", .audio_extractor_config = core::Mapping{{"output_format", 5}}},
       "Hybrid video captioner needs a valid audio_extractor_config. Pass a dict of audio extraction options with "
       "valid values.",
       "ValidationError"},
      {"an unsupported format beside an unknown mode",
       {.pipeline_mode = "no_such_mode", .audio_extractor_config = core::Mapping{{"output_format", "flac"}}},
       "Hybrid video captioner needs a valid audio_extractor_config. Use output_format m4a, mp3, ogg, or wav.",
       "ValueError"},
      {"a dotted upper-case format",
       {.pipeline_mode = "needs_nothing", .audio_extractor_config = core::Mapping{{"output_format", ".MP3"}}}, ""},
      {"a missing component", {.image_captioner = image_captioner, .pipeline_mode = "needs_transcriber"},
       "Hybrid video captioner needs a valid transcriber. Pass it when pipeline_mode is needs_transcriber."},
      {"a group with none present", {.transcriber = transcriber, .pipeline_mode = "needs_a_captioner"},
       "Hybrid video captioner needs a valid video_captioner or image_captioner. Pass at least one when "
       "pipeline_mode is needs_a_captioner."},
      {"a three-name group with none present", {.pipeline_mode = PipelineMode::E2E_COMPREHENSIVE},
       "Hybrid video captioner needs a valid video_captioner, image_captioner, or transcriber. Pass at least one when "
       "pipeline_mode is e2e_comprehensive."},
      {"a group with one present", {.transcriber = transcriber, .pipeline_mode = PipelineMode::E2E_COMPREHENSIVE}, ""},
      {"the image captioner alone", {.image_captioner = image_captioner, .pipeline_mode = "e2e_comprehensive"}, ""},
      {"no requirement and no component", {.pipeline_mode = "needs_nothing"}, ""},
      {"a group naming no component", {.transcriber = transcriber, .pipeline_mode = "empty_group"},
       "Hybrid video captioner needs a valid component. Pass at least one when pipeline_mode is empty_group."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      const TestCaptioner captioner(c.components);
      EXPECT_EQ(c.message, "") << "accepted";
      EXPECT_EQ(captioner.pipeline_mode, c.components.pipeline_mode.text());
    } catch (const ComponentConfigError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.debug_info.at("stage"), core::Value("configure"));
      EXPECT_EQ(e.debug_info.at("component"), core::Value("Hybrid video captioner"));
      EXPECT_EQ(core::exception_type_name(e.cause()), c.cause.empty() ? "NoneType" : c.cause);
    }
  }

  const auto unknown = error_of<ComponentConfigError>([] { TestCaptioner({.pipeline_mode = "no_such_mode"}); });
  EXPECT_TRUE(unknown.message().starts_with("Hybrid video captioner needs a valid pipeline_mode. Use "))
      << unknown.message();
  EXPECT_TRUE(unknown.message().ends_with(
      "needs_transcriber, needs_a_captioner, empty_group, needs_nothing, or a mode registered with "
      "register_flow()."))
      << unknown.message();

  const TestCaptioner plain({.pipeline_mode = "needs_nothing"});
  EXPECT_EQ(plain.denormalize_time(), false);
  EXPECT_TRUE(plain.postprocessors().empty());
  const TestCaptioner denormalizing({.pipeline_mode = "needs_nothing"}, {{"denormalize_time", true}});
  EXPECT_TRUE(denormalizing.denormalizes_time());
}

// What a recording flow received.
struct Received {
  FlowContextPtr ctx;
  AttachmentPtr video;
  std::optional<schema::Caption> caption_data;
  core::Options options;
};

TEST(HybridDispatch, ConvertHandsTheFlowItsContextVideoSettingsAndOptions) {
  Received received;
  VideoCaptionMetadata answer = summary_only();
  answer.segments.push_back(core::VideoSegment{.start_time = 60.0, .end_time = 75.0, .segment_caption = {"bars"}});
  TestCaptioner::register_flow(
      "recording_mode",
      [&received, answer](FlowContextPtr ctx, AttachmentPtr video, schema::Caption caption_data,
                          core::Options options) -> core::Task<std::optional<VideoCaptionMetadata>> {
        received = {std::move(ctx), std::move(video), std::move(caption_data), std::move(options)};
        co_return answer;
      });
  const auto segmenter = std::make_shared<media_toolkit::segmenter::FixedDurationSegmenter>(std::vector<double>{1.0});
  TestCaptioner captioner({.segmenter = segmenter, .pipeline_mode = "recording_mode"});
  const core::Bytes video = testing::make_video_mp4(1.0);

  testing::LogCapture logs{"TestCaptioner"};
  const schema::TextResult result = core::syncify(
      captioner.convert(core::Value(video), {{"domain_knowledge", "test patterns"}, {"my_option", 3}}));
  EXPECT_TRUE(logs.contains(core::DEBUG, "HybridVideoToCaption dispatching to flow: 'recording_mode'"));

  ASSERT_TRUE(received.ctx);
  EXPECT_EQ(received.ctx, captioner._get_flow_context());
  EXPECT_EQ(received.ctx->segmenter, segmenter);
  EXPECT_EQ(received.ctx->video_captioner, nullptr);
  EXPECT_EQ(received.ctx->logger->name(), "TestCaptioner");
  ASSERT_TRUE(received.video);
  EXPECT_EQ(received.video->data, video);
  ASSERT_TRUE(received.caption_data);
  EXPECT_EQ(received.caption_data->domain_knowledge, "test patterns");
  ASSERT_FALSE(received.options.empty());
  EXPECT_EQ(received.options.keys().front(), "video_duration");
  EXPECT_NEAR(received.options.at("video_duration").as_float(), 1.0, 0.2);
  EXPECT_EQ(received.options.at("my_option"), core::Value(3));

  EXPECT_EQ(result.result, "A test pattern.");
  EXPECT_EQ(result.tag, "caption");
  const core::Mapping& metadata = result.metadata.as_mapping();
  const core::Mapping& segment = metadata.at("segments").as_list().at(0).as_mapping();
  EXPECT_EQ(segment.at("start_time"), core::Value(60.0));
  EXPECT_EQ(segment.at("end_time"), core::Value(75.0));

  const FlowContextPtr first = received.ctx;
  core::syncify(captioner.convert(core::Value(video), {}));
  EXPECT_EQ(received.ctx, first);
  EXPECT_EQ(received.options.keys(), std::vector<std::string>{"video_duration"});

  // The mode reaches the log line quoted, its control characters escaped.
  TestCaptioner::register_flow("line\nbreak", answering(summary_only()));
  TestCaptioner quoted({.pipeline_mode = "line\nbreak"});
  core::syncify(quoted.convert(core::Value(video), {}));
  EXPECT_TRUE(logs.contains(core::DEBUG, "dispatching to flow: 'line\\nbreak'"));
}

core::Task<std::optional<VideoCaptionMetadata>> raising_value_error(FlowContextPtr, AttachmentPtr, schema::Caption,
                                                                    core::Options) {
  throw core::ValueError("secret flow detail");
  co_return std::nullopt;
}

core::Task<std::optional<VideoCaptionMetadata>> raising_config_error(FlowContextPtr, AttachmentPtr, schema::Caption,
                                                                     core::Options) {
  throw ComponentConfigError({.component = "Flow", .parameter = "thing", .next_step = "Fix it."});
  co_return std::nullopt;
}

core::Task<std::optional<VideoCaptionMetadata>> guarded_segmentation(FlowContextPtr, AttachmentPtr, schema::Caption,
                                                                     core::Options) {
  try {
    throw std::runtime_error("secret segmenter detail");
  } catch (...) {
    flows::_wrap_unexpected_errors("video segmentation", "segmenter");
  }
  co_return std::nullopt;
}

TEST(HybridDispatch, FlowFailuresReachTheCallerThroughTheFlowGuard) {
  struct Case {
    std::string mode;
    FlowHandler handler;
    std::string type;
    std::string message;
    std::string error_type;
  };
  const std::string flow_failed =
      "The hybrid video caption operation failed: the caption flow failed unexpectedly. Check the media input and "
      "processing options, then try again.";
  const std::vector<Case> cases = {
      {"raises_value_error", raising_value_error, "MediaOperationFailedError", flow_failed, "ValueError"},
      {"empty_handler", FlowHandler(), "MediaOperationFailedError", flow_failed, "bad_function_call"},
      {"raises_config_error", raising_config_error, "ComponentConfigError", "Flow needs a valid thing. Fix it.", ""},
      {"guards_its_segmenter", guarded_segmentation, "MediaOperationFailedError",
       "The video segmentation operation failed: the segmenter failed unexpectedly. Check the media input and "
       "processing options, then try again.",
       "runtime_error"},
  };
  const core::Bytes video = testing::make_video_mp4(1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TestCaptioner::register_flow(c.mode, c.handler);
    TestCaptioner captioner({.pipeline_mode = c.mode});
    try {
      core::syncify(captioner.convert(core::Value(video), {}));
      ADD_FAILURE() << "no error";
    } catch (const exceptions::MultimodalError& e) {
      EXPECT_EQ(e.type_name(), c.type);
      EXPECT_EQ(e.message(), c.message);
      if (!c.error_type.empty()) {
        EXPECT_EQ(e.debug_info.at("error_type"), core::Value(c.error_type));
        EXPECT_NE(e.cause(), nullptr);
      }
      EXPECT_EQ(e.verbose().find("secret"), std::string::npos);
    }
  }
}

TEST(HybridBuilders, BuildEachUtilityOnceOnRealGStreamer) {
  TestCaptioner::register_flow("builders_mode", answering(summary_only()));
  TestCaptioner captioner({.pipeline_mode = "builders_mode",
                           .audio_extractor_config = core::Mapping{{"output_format", "wav"}}});
  const FlowContextPtr ctx = captioner._get_flow_context();
  EXPECT_EQ(ctx, captioner._get_flow_context());
  EXPECT_EQ(ctx->processor_factories->keys(),
            (std::vector<std::string>{"audio_extractor", "video_clipper", "frame_sampler"}));

  const ProcessorPtr sampler = ctx->get_processor(UTILITY_FRAME_SAMPLER);
  ASSERT_TRUE(std::dynamic_pointer_cast<GstFrameSamplingProcessor>(sampler));
  EXPECT_EQ(std::dynamic_pointer_cast<GstFrameSamplingProcessor>(sampler)->sampling_config().default_target_fps, 1);
  EXPECT_EQ(captioner._get_frame_sampler(5), sampler);

  const ProcessorPtr clipper = captioner._get_video_clipper();
  EXPECT_TRUE(std::dynamic_pointer_cast<GstVideoClipProcessor>(clipper));
  EXPECT_EQ(ctx->get_processor(UTILITY_VIDEO_CLIPPER), clipper);

  const ProcessorPtr extractor = ctx->get_processor(UTILITY_AUDIO_EXTRACTOR);
  ASSERT_TRUE(std::dynamic_pointer_cast<GstAudioExtractionProcessor>(extractor));
  EXPECT_EQ(std::dynamic_pointer_cast<GstAudioExtractionProcessor>(extractor)->extraction_config().output_format,
            "wav");
  EXPECT_EQ(captioner._get_audio_extractor(), extractor);
  EXPECT_EQ(ctx->processors->keys(), (std::vector<std::string>{"frame_sampler", "video_clipper", "audio_extractor"}));
}

TEST(HybridBuilders, AnAudioExtractorThatCannotBeBuiltIsWarnedAboutAndStoredAsNull) {
  TestCaptioner::register_flow("pinned_mode", answering(summary_only()));
  const core::Mapping pinned{{"audio_encoder", "quor_no_such_encoder"}};
  testing::LogCapture logs{"TestCaptioner"};
  const std::string opening = "Could not load GstAudioExtractionProcessor (RuntimeError).";

  // The builder itself stores nothing for a failed build.
  TestCaptioner direct({.pipeline_mode = "pinned_mode", .audio_extractor_config = pinned});
  EXPECT_EQ(direct._get_audio_extractor(), nullptr);
  EXPECT_EQ(direct._get_audio_extractor(), nullptr);
  EXPECT_EQ(logs.count(core::WARNING), 2u);

  logs.clear();
  TestCaptioner captioner({.pipeline_mode = "pinned_mode", .audio_extractor_config = pinned});
  const FlowContextPtr ctx = captioner._get_flow_context();
  EXPECT_EQ(ctx->get_processor(UTILITY_AUDIO_EXTRACTOR), nullptr);
  ASSERT_TRUE(ctx->processors->contains(UTILITY_AUDIO_EXTRACTOR));
  EXPECT_EQ(*ctx->processors->find(UTILITY_AUDIO_EXTRACTOR), nullptr);
  EXPECT_EQ(ctx->get_processor(UTILITY_AUDIO_EXTRACTOR), nullptr);
  EXPECT_EQ(captioner._get_audio_extractor(), nullptr);
  const std::vector<std::string> warnings = logs.texts_at(core::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(opening)) << warnings[0];
  EXPECT_NE(warnings[0].find("libgstreamer1.0-0"), std::string::npos);
  EXPECT_NE(warnings[0].find("gstreamer1.0-libav"), std::string::npos);
  EXPECT_EQ(warnings[0].find("quor_no_such_encoder"), std::string::npos);
}

TEST(HybridBuilders, WithoutGStreamerEveryBuilderRaisesTheBackendError) {
  TestCaptioner::register_flow("no_gst_mode", answering(summary_only()));
  TestCaptioner captioner({.pipeline_mode = "no_gst_mode"});
  core::ScopedUnavailablePackages hide({"gi"});
  const std::vector<std::function<ProcessorPtr()>> builders = {
      [&] { return captioner._get_audio_extractor(); },
      [&] { return captioner._get_video_clipper(); },
      [&] { return captioner._get_frame_sampler(); },
      [&] { return captioner._get_flow_context()->get_processor(UTILITY_AUDIO_EXTRACTOR); },
  };
  for (std::size_t i = 0; i < builders.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(builders[i](), exceptions::MediaBackendUnavailableError);
  }
  EXPECT_TRUE(captioner._get_flow_context()->processors->empty());
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
