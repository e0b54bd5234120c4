// The comprehensive hybrid flow on a 2-minute 720p speech video made here:
// audio extraction, a transcription that answers twelve 10 s windows at
// once, twelve clips cut in one clipper call, thirteen caption requests and
// the summary, against loopback models that answer at once (the LM video
// captioner built without a transform, so only the flow's own media work is
// timed). Beside it, in alternating runs, the same media work by ffmpeg: the
// audio track as MP3 (-vn) and twelve clips with the clipper's fixed encoder
// settings, one process after another.
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_comparison.h"
#include "quor/core/tempfile.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/hybrid_video_to_caption.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/openai_audio_server.h"

namespace {

namespace hybrid = quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption;
using quor::core::Value;

constexpr int RUNS = 3;
constexpr int WINDOWS = 12;
constexpr double WINDOW_SECONDS = 10.0;

std::string twelve_windows() {
  std::string segments;
  for (int i = 0; i < WINDOWS; ++i)
    segments += fmt::format("{}{{\"id\": {}, \"start\": {}.0, \"end\": {}.0, \"text\": \"part {}\"}}", i ? ", " : "",
                            i, i * 10, i * 10 + 10, i);
  return "{\"text\": \"speech\", \"language\": \"english\", \"segments\": [" + segments + "]}";
}

// One shell line of the peer's thirteen ffmpeg runs; every path is ours.
std::string ffmpeg_script(const std::string& in, const std::string& dir) {
  std::string script = fmt::format("ffmpeg -nostdin -loglevel error -y -i '{}' -vn -c:a libmp3lame '{}/audio.mp3'", in, dir);
  for (int i = 0; i < WINDOWS; ++i)
    script += fmt::format(
        " && ffmpeg -nostdin -loglevel error -y -ss {} -to {} -i '{}' -c:v libx264 -preset ultrafast -tune "
        "zerolatency -c:a aac '{}/clip{}.mp4'",
        i * WINDOW_SECONDS, i * WINDOW_SECONDS + WINDOW_SECONDS, in, dir, i);
  return script;
}

}  // namespace

int main() {
  std::string speech;
  for (int i = 0; speech.size() < 1200; ++i)
    speech += fmt::format("This is sentence number {} of a long talk about the machine. ", i);
  const quor::core::Bytes video = quor::testing::make_video_with_speech(speech, 120.0, 1280, 720, 25);
  quor::core::TempDir dir;
  const std::string path = dir.path() + "/talk.mp4";
  quor::core::write_file(path, video);
  std::printf("input: 2 min 720p H.264 + AAC speech, %.1f MB\n", static_cast<double>(video.size()) / 1e6);

  quor::testing::OpenAIAudioServer audio("bench-key");
  audio.set_transcription_answer(twelve_windows());
  quor::testing::LoopbackServer chat;
  chat.respond_json("POST", "/v1/chat/completions",
                    quor::testing::chat_completions_answer(R"({"video_summary": "a caption", "segments": []})"));

  quor::core::Mapping lm{{"model_id", "openai-chat-completions/" + chat.url("/v1") + ":m"},
                         {"credentials", "bench-key"},
                         {"config", quor::core::Mapping{{"retry_config", quor::testing::fast_retry_config(0).to_value()}}}};
  std::shared_ptr<quor::multimodal::modality_converter::video_to_text::video_to_caption::BaseVideoToCaption> captioner =
      quor::multimodal::modality_converter::video_to_text::video_to_caption::LMBasedVideoToCaption::from_preset(
          "default", &lm, nullptr, {{"transform", Value()}});
  auto flow = hybrid::HybridVideoToCaption::from_preset<>(
      hybrid::HybridPreset::E2E_AUDIO_DRIVEN,
      {{"transcriber_kwargs",
        quor::core::Mapping{{"model_id", "openai/whisper-1"}, {"base_url", audio.base_url()}, {"api_key", "bench-key"}}}},
      {.video_captioner = captioner, .audio_extractor_config = Value(quor::core::Mapping{{"output_format", "mp3"}})});

  const std::vector<quor::bench::Peer> peers = {
      {"ffmpeg -vn -c:a libmp3lame, then twelve ffmpeg -ss a -to b -c:v libx264 -preset ultrafast -tune zerolatency",
       {"sh", "-c", ffmpeg_script(path, dir.path())}},
  };
  quor::bench::report_peer_ratios("the comprehensive flow, 12 windows of a 2 min 720p video", "convert", peers, RUNS,
                                  [&] {
                                    auto result = quor::core::syncify(flow->convert(Value(path), {}));
                                    if (result.metadata.as_mapping().at("segments").as_list().size() != WINDOWS)
                                      std::abort();
                                  });
  return 0;
}
