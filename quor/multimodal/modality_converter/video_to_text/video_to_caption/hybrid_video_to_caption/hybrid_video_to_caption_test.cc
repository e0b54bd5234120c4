// The hybrid captioner end to end: real GStreamer media work, the real
// transcriber and LM captioner over loopback stand-ins of their services.
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/hybrid_video_to_caption.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "quor/core/base64.h"
#include "quor/core/mime.h"
#include "quor/core/parse_json.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/test_flow_components.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/media_probe.h"
#include "quor/testing/openai_audio_server.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {
namespace {

using core::Json;
using core::Value;

constexpr const char* kChatRoute = "/v1/chat/completions";
const std::string kTwoSegments = R"({"text": "Hello there. Good bye.", "language": "english", "duration": 6.0,
  "segments": [{"id": 0, "start": 0.5, "end": 2.5, "text": "Hello there."},
               {"id": 1, "start": 3.0, "end": 5.0, "text": "Good bye."}]})";

// A file the test owns, named as the captioner will see it.
struct SavedVideo {
  explicit SavedVideo(const std::string& name, const core::Bytes& bytes) : path(dir.path() + "/" + name) {
    core::write_file(path, bytes, 0600);
  }
  core::TempDir dir;
  std::string path;
};

const core::Bytes& talk_video() {
  static const core::Bytes video = ::quor::testing::make_video_with_speech("Hello there. Good bye.", 6.0);
  return video;
}

// The file parts of a chat request: (file name, decoded bytes).
std::vector<std::pair<std::string, std::string>> sent_files(const ::quor::testing::RecordedRequest& request) {
  std::vector<std::pair<std::string, std::string>> files;
  const Json body = core::parse_json(request.body);
  for (const auto& message : body["messages"])
    if (message["content"].is_array())
      for (const auto& part : message["content"])
        if (part["type"] == "file") {
          const std::string url = part["file"]["file_data"];
          files.emplace_back(part["file"]["filename"], core::base64_decode(url.substr(url.find(',') + 1)));
        }
  return files;
}

class HybridEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!media_toolkit::processor::GST_AVAILABLE) GTEST_SKIP() << "GStreamer is not available";
    audio.set_transcription_answer(kTwoSegments);
    chat.respond_json("POST", kChatRoute,
                      ::quor::testing::chat_completions_answer(R"({"video_summary": "a caption", "segments": []})"));
  }
  core::Mapping transcriber_kwargs() const {
    return {{"model_id", "openai/whisper-1"}, {"base_url", audio.base_url()}, {"api_key", "test-key"}};
  }
  std::shared_ptr<BaseVideoToCaption> lm_captioner() {
    core::Mapping lm{{"model_id", "openai-chat-completions/" + chat.url("/v1") + ":m"},
                     {"credentials", "chat-key"},
                     {"config", core::Mapping{{"retry_config", ::quor::testing::fast_retry_config(0).to_value()}}}};
    return LMBasedVideoToCaption::from_preset("default", &lm, nullptr, {{"transform", Value()}});
  }

  ::quor::testing::ScopedEnv env{{{"OPENAI_API_KEY", "env-key-for-the-public-endpoint-only"},
                                  {"OPENAI_BASE_URL", std::nullopt},
                                  {"DEFAULT_TRANSCRIBER_MODEL_ID", std::nullopt}}};
  ::quor::testing::OpenAIAudioServer audio{"test-key"};
  ::quor::testing::LoopbackServer chat;
};

TEST_F(HybridEndToEndTest, AudioDrivenTranscribesClipsCaptionsEachChunkWithItsContextAndSummarises) {
  preset::HybridPresetConfig overrides{.video_captioner = lm_captioner()};
  auto captioner = HybridVideoToCaption::from_preset<>(HybridPreset::E2E_AUDIO_DRIVEN,
                                                       {{"transcriber_kwargs", transcriber_kwargs()}}, overrides);
  SavedVideo video("talk.mp4", talk_video());
  const schema::TextResult result = core::syncify(captioner->convert(Value(video.path), {}));

  // The transcription service got audio, not the video.
  const auto uploads = audio.server().requests();
  ASSERT_EQ(uploads.size(), 1u);
  const auto* file = uploads[0].part("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(core::detect_mime_type(core::Bytes::from_view(file->data)).substr(0, 6), "audio/");

  // Two chunk calls, then the summary.
  const auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer chat-key");
  const auto first = sent_files(requests[0]);
  ASSERT_EQ(first.size(), 2u);
  // The captioner gets bytes and names them itself: a clip per chunk, then
  // the whole video for the summary.
  const std::string whole(talk_video().view());
  EXPECT_EQ(core::detect_mime_type(core::Bytes::from_view(first[0].second)), "video/mp4");
  EXPECT_NE(first[0].second, whole);
  EXPECT_EQ(first[1].first, "transcripts.json");
  EXPECT_EQ(first[1].second,
            "[\n  {\n    \"text\": \"Hello there.\",\n    \"start_time\": 0.5,\n    \"end_time\": 2.5,\n"
            "    \"lang_id\": \"en\"\n  }\n]");
  const auto second = sent_files(requests[1]);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(core::detect_mime_type(core::Bytes::from_view(second[0].second)), "video/mp4");
  EXPECT_NE(second[0].second, first[0].second);
  EXPECT_EQ(second[1].first, "transcripts.json");
  EXPECT_EQ(second[2].first, "previous_segment_captions.json");
  EXPECT_EQ(core::parse_json(second[2].second)["captions"], Json::array({"a caption"}));
  const auto summary = sent_files(requests[2]);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].second, whole);

  EXPECT_EQ(result.result, "a caption");
  const core::List& segments = result.metadata.as_mapping().at("segments").as_list();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].as_mapping().at("start_time"), Value(0.5));
  EXPECT_EQ(segments[1].as_mapping().at("end_time"), Value(5.0));
  EXPECT_EQ(segments[1].as_mapping().at("segment_caption"), Value(core::List{"a caption"}));
}

TEST_F(HybridEndToEndTest, TheClientPresetSendsThePromptNamingTheFile) {
  auto captioner = HybridVideoToCaption::from_preset<>("tasmir_e2e_audio_driven",
                                                       {{"transcriber_kwargs", transcriber_kwargs()}});
  SavedVideo video("talk.mp4", talk_video());
  const schema::TextResult result = core::syncify(captioner->convert(Value(video.path), {}));
  const auto uploads = audio.server().requests();
  ASSERT_EQ(uploads.size(), 1u);
  const auto* prompt = uploads[0].part("prompt");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->data.rfind("Context: The following audio is from the file 'talk'.", 0), 0u) << prompt->data;
  EXPECT_EQ(result.result, "Hello there. Good bye.") << "no captioner: the transcript is the summary";
}

core::Task<void> convert_into(std::shared_ptr<HybridVideoToCaption> captioner, std::string path,
                              std::vector<std::string>* summaries) {
  schema::TextResult result = co_await captioner->convert(Value(std::move(path)), {});
  summaries->push_back(result.result);
}

TEST_F(HybridEndToEndTest, OverlappingConversionsOnOneCaptionerEachSendTheirOwnFileName) {
  auto captioner = HybridVideoToCaption::from_preset<>("tasmir_e2e_audio_driven",
                                                       {{"transcriber_kwargs", transcriber_kwargs()}});
  SavedVideo talk("talk.mp4", talk_video()), other("other.mp4", talk_video());
  asio::io_context loop;
  std::vector<std::string> summaries;
  std::vector<std::exception_ptr> errors;
  for (const std::string* path : {&talk.path, &other.path})
    asio::co_spawn(loop, convert_into(captioner, *path, &summaries), [&](std::exception_ptr e) { if (e) errors.push_back(e); });
  loop.run();
  EXPECT_TRUE(errors.empty());
  std::multiset<std::string> files;
  for (const auto& r : audio.server().requests()) {
    const std::string prompt = r.part("prompt")->data;
    files.insert(prompt.substr(0, prompt.find("'.")));
  }
  EXPECT_EQ(files, (std::multiset<std::string>{"Context: The following audio is from the file 'other",
                                               "Context: The following audio is from the file 'talk"}));
}

TEST_F(HybridEndToEndTest, AnImageCaptionerAloneCaptionsTheVideoResampledAtOneFramePerSecond) {
  auto image = std::make_shared<testing::RecordingImageCaptioner>();
  HybridVideoToCaption captioner({.image_captioner = image});
  SavedVideo video("talk.mp4", ::quor::testing::make_video_mp4(3.0, 64, 48, 10));
  const schema::TextResult result = core::syncify(captioner.convert(Value(video.path), {}));
  ASSERT_EQ(image->calls().size(), 1u);
  const auto probe = ::quor::testing::probe_media(image->calls()[0].source);
  EXPECT_NEAR(probe.first("video").fps, 1.0, 0.01);
  const core::List& segments = result.metadata.as_mapping().at("segments").as_list();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].as_mapping().at("start_time"), Value(0.0));
  EXPECT_EQ(segments[0].as_mapping().at("end_time"), Value(1.0));
  EXPECT_EQ(result.result, "image caption 0");
}

TEST_F(HybridEndToEndTest, TranscriptionFailuresMapByTheTranscriptionGuardAndCancellingReachesTheCaller) {
  SavedVideo video("talk.mp4", talk_video());
  audio.server().respond_json("POST", "/v1/audio/transcriptions", R"({"error": {"message": "boom"}})", 500);
  auto failing = HybridVideoToCaption::from_preset<>("e2e_audio_driven", {{"transcriber_kwargs", transcriber_kwargs()}});
  try {
    core::syncify(failing->convert(Value(video.path), {}));
    ADD_FAILURE();
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The audio transcription operation failed: the transcriber failed unexpectedly. Check the media input "
              "and processing options, then try again.");
    EXPECT_EQ(e.debug_info.at("error_type"), Value("APIStatusError"));
  }

  audio.server().route("POST", "/v1/audio/transcriptions", [](const auto&, ::quor::testing::ScriptedResponse& out) {
    ::quor::testing::reply_json(out, 200, R"({"text": "late"})");
    out.delay_seconds = 5.0;
  });
  core::Mapping slow = transcriber_kwargs();
  slow.set("timeout", 0.5);
  auto timing_out = HybridVideoToCaption::from_preset<>("e2e_audio_driven", {{"transcriber_kwargs", slow}});
  EXPECT_THROW(core::syncify(timing_out->convert(Value(video.path), {})), exceptions::MediaOperationTimeoutError);

  const std::size_t before = audio.server().request_count();
  std::exception_ptr error = ::quor::testing::run_and_cancel_when(
      [](std::shared_ptr<HybridVideoToCaption> c, std::string path) -> core::Task<void> {
        co_await c->convert(Value(std::move(path)), {});
      }(timing_out, video.path),
      [&] { return audio.server().request_count() > before; });
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
