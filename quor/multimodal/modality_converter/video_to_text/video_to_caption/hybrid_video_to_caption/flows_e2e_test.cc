#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/parse_json.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/test_flow_components.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {
namespace {

using namespace testing;
using core::Value;

constexpr char kLogger[] = "tests.hybrid_flows.e2e";

using Parts = FlowParts<kLogger>;

// ---- Transcription ----

TEST(TranscribeVideoTest, ExtractsAudioOnlyFromVideosAndFallsBackToTheVideoBytes) {
  struct Case {
    const char* name;
    const char* mime;
    std::function<media_toolkit::MediaValue(const inference::AttachmentPtr&)> extractor;  // empty: unavailable
    const char* transcribed;
    std::vector<std::string> warnings;
    bool extractor_called;
  };
  const Case cases[] = {
      {"a video with audio", "video/mp4",
       [](const inference::AttachmentPtr&) { return media_toolkit::MediaValue(attachment_of("audio", "audio_v.mp3", "audio/mpeg")); },
       "audio", {}, true},
      {"the extractor hands the input back", "video/mp4",
       [](const inference::AttachmentPtr& in) { return media_toolkit::MediaValue(in); }, "video", {}, true},
      {"the extraction times out", "video/mp4",
       [](const inference::AttachmentPtr&) -> media_toolkit::MediaValue { throw core::TimeoutError("slow"); },
       "video", {"Audio extraction failed for 'talk.mp4' (TimeoutError), falling back to original video bytes."}, true},
      {"no extractor", "video/mp4", {}, "video", {}, false},
      {"no MIME type", "", [](const inference::AttachmentPtr&) { return media_toolkit::MediaValue(attachment_of("audio", "a", "")); },
       "video", {}, false},
      {"an audio file", "audio/mpeg",
       [](const inference::AttachmentPtr&) { return media_toolkit::MediaValue(attachment_of("audio", "a", "")); }, "video", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts{.transcriber = std::make_shared<RecordingTranscriber>(std::vector{said("hi", 0, 1)})};
    std::shared_ptr<RecordingProcessor> extractor;
    if (c.extractor) extractor = std::make_shared<RecordingProcessor>(c.extractor);
    parts.processors->set(std::string(UTILITY_AUDIO_EXTRACTOR), extractor);
    ::quor::testing::LogCapture logs(kLogger);
    const auto transcripts =
        core::syncify(flows::_transcribe_video(parts.context(), attachment_of("video", "talk.mp4", c.mime)));
    EXPECT_EQ(transcripts.size(), 1u);
    ASSERT_EQ(parts.transcriber->sources.size(), 1u);
    EXPECT_EQ(parts.transcriber->sources[0].view(), c.transcribed);
    EXPECT_EQ(logs.texts_at(core::WARNING), c.warnings);
    EXPECT_EQ(extractor && !extractor->inputs.empty(), c.extractor_called);
    EXPECT_EQ(parts.transcriber->contexts.at(0),
              (core::Mapping{{"filename", "talk.mp4"}, {"clean_filename", "talk"}}));
  }
}

TEST(TranscribeVideoTest, FailuresMapByTheTranscriptionGuardAndCancellationPasses) {
  Parts parts{.transcriber = std::make_shared<RecordingTranscriber>()};
  parts.transcriber->fail = [] { throw core::RuntimeError("secret detail"); };
  try {
    core::syncify(flows::_transcribe_video(parts.context(), attachment_of("a", "a.wav", "audio/wav")));
    ADD_FAILURE();
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The audio transcription operation failed: the transcriber failed unexpectedly. Check the media input "
              "and processing options, then try again.");
    EXPECT_EQ(e.debug_info.at("error_type"), Value("RuntimeError"));
  }
  parts.transcriber->fail = [] { throw core::CancelledError("stop"); };
  EXPECT_THROW(core::syncify(flows::_transcribe_video(parts.context(), attachment_of("a", "a.wav", "audio/wav"))),
               core::CancelledError);
}

TEST(TranscriberPromptContextTest, CleanFilenameDropsOnlyTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"match.final.mp4", "match.final"}, {"videos/a.mp4", "videos/a"}, {".hidden", ".hidden"},
      {"clip", "clip"}, {"", ""}, {"dir.v2/clip", "dir.v2/clip"}, {"..b.mp4", "..b"},
  };
  for (const auto& [name, clean] : cases) {
    const auto context = flows::_build_transcriber_prompt_context(*attachment_of("", name, ""));
    EXPECT_EQ(context, (core::Mapping{{"filename", name}, {"clean_filename", clean}})) << name;
  }
  EXPECT_EQ(flows::_build_transcriber_prompt_context(*attachment_of("", "a.mp4", ""), {{"filename", "x"}, {"k", 1}}),
            (core::Mapping{{"filename", "x"}, {"clean_filename", "a"}, {"k", 1}}));
}

// ---- The flow ----

TEST(ComprehensiveFlowTest, SummaryOnlyWithoutSegmenterExtractorOrTranscriber) {
  Parts parts{.video = std::make_shared<RecordingVideoCaptioner>()};
  ::quor::testing::LogCapture logs(kLogger);
  const auto result = core::syncify(flows::flow_e2e_comprehensive(
      parts.context(), attachment_of("v", "v.mp4", "video/mp4"), schema::Caption::model_validate(Value(core::Mapping{})), {}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->video_summary, "video caption 0");
  EXPECT_TRUE(result->segments.empty());
  EXPECT_EQ(parts.video->calls().size(), 1u);
  EXPECT_EQ(logs.count(core::DEBUG), 2u);  // the summary-only line and the summary line
  EXPECT_EQ(logs.texts().at(0), "No segmenter, keyframe extractor, or transcriber. Generating whole video summary only.");
}

TEST(ComprehensiveFlowTest, ChunksInOrderWithEarlierCaptionsAndTheTranscriptSummary) {
  // Only a transcriber: unclipped chunks, no captioner, so the summary is the transcript text.
  Parts parts{.transcriber = std::make_shared<RecordingTranscriber>(
                  std::vector{said("Hello", 0, 1), said("", 1, 2), said(" world ", 2, 3)})};
  const auto result = core::syncify(flows::flow_e2e_comprehensive(
      parts.context(), attachment_of("v", "v.mp4", ""), schema::Caption::model_validate(Value(core::Mapping{})), {}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->video_summary, "Hello  world ");
  ASSERT_EQ(result->segments.size(), 3u);
  EXPECT_EQ(result->segments[2].start_time, 2.0);
  EXPECT_EQ(result->segments[2].transcripts.at(0).text, " world ");

  // A video captioner whose first chunk has no caption: the second gets no
  // earlier captions, the third the second's first caption only.
  auto video = std::make_shared<RecordingVideoCaptioner>([](std::size_t i, const CaptionCall&) {
    return caption_answer(i == 0 ? "" : "caption " + std::to_string(i),
                          Value(core::Mapping{{"segments", core::List{}}}));
  });
  Parts captioned{.video = video, .transcriber = std::make_shared<RecordingTranscriber>(
                                      std::vector{said("a", 0, 1), said("b", 1, 2), said("c", 2, 3)})};
  auto clipper = std::make_shared<RecordingProcessor>([](const inference::AttachmentPtr&) {
    return media_toolkit::MediaValue(std::vector{attachment_of("k0", "k0", "video/mp4"), attachment_of("k1", "k1", "video/mp4"),
                                                 attachment_of("k2", "k2", "video/mp4")});
  });
  captioned.processors->set(std::string(UTILITY_VIDEO_CLIPPER), clipper);
  const auto flowed = core::syncify(flows::flow_e2e_comprehensive(
      captioned.context(), attachment_of("v", "v.mp4", "video/mp4"),
      schema::Caption::model_validate(Value(core::Mapping{})), {{"video_duration", 3.0}}));
  const auto calls = video->calls();
  ASSERT_EQ(calls.size(), 4u) << "three chunks and the summary";
  EXPECT_EQ(calls[1].context_names(), std::vector<std::string>{std::string(TRANSCRIPT_FILENAME)});
  EXPECT_EQ(calls[2].context_names(),
            (std::vector<std::string>{std::string(TRANSCRIPT_FILENAME), std::string(PREVIOUS_SEGMENT_CAPTIONS_FILENAME)}));
  const auto previous = inference::as_attachment(calls[2].options.at("multimodal_context").as_list()[1]);
  EXPECT_EQ(core::parse_json(previous->data.view())["captions"], core::Json::array({"caption 1"}));
  EXPECT_EQ(calls[3].source.view(), "v") << "the summary sees the whole video";
  EXPECT_TRUE(calls[3].context_names().empty());
  EXPECT_EQ(calls[0].options.at("video_duration"), Value(3.0));
  EXPECT_EQ(flowed->video_summary, "caption 3");
  EXPECT_TRUE(flowed->segments[0].segment_caption.empty());
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
