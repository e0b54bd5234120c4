#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/exceptions/backend.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/media_probe.h"

namespace quor::multimodal::media_toolkit::processor {
namespace {

namespace fs = std::filesystem;
using inference::Attachment;
using inference::AttachmentPtr;

class AudioExtractionTest : public ::testing::Test {
 protected:
  core::TempDir tmp;
  quor::testing::ScopedEnv env{{{"TMPDIR", tmp.path()}}};

  static GstAudioExtractionProcessor make(core::Mapping config = {}) {
    if (!config.contains("timeout")) config.set("timeout", 240);
    return GstAudioExtractionProcessor({{"config", core::Value(config)}});
  }
  static AttachmentPtr single(MediaValue v) { return std::get<AttachmentPtr>(v); }
};

TEST_F(AudioExtractionTest, ResultsPerOutputFormat) {
  AttachmentPtr in = Attachment::from_bytes(quor::testing::make_video_mp4(1.0, 64, 48, 10, true), "talk.mp4",
                                            core::Mapping{{"origin", "test"}});
  struct Case {
    std::string format, encoder, mime, codec;
  };
  for (const Case& c : std::vector<Case>{{"wav", "wavenc", "audio/x-wav", "pcm_"},
                                         {"mp3", "lamemp3enc", "audio/mpeg", "mp3"},
                                         {"m4a", "voaacenc", "audio/mp4", "aac"},
                                         {"ogg", "opusenc", "audio/ogg", "opus"}}) {
    SCOPED_TRACE(c.format);
    auto p = make({{"output_format", "." + c.format}, {"sample_rate", 16000}, {"channels", 1}});
    ASSERT_EQ(p.audio_encoder_info()->encoder, c.encoder);
    EXPECT_FALSE(p.video_encoder_info());
    AttachmentPtr out = single(core::syncify(p.process(in)));
    EXPECT_EQ(out->filename, "audio_talk." + c.format);
    EXPECT_EQ(out->mime_type, c.mime);
    EXPECT_EQ(out->metadata, (core::Mapping{{"origin", "test"}, {"source_video", "talk.mp4"},
                                            {"audio_encoder", c.encoder}, {"status", "audio_extracted"}}));
    auto probe = quor::testing::probe_media(out->data);
    EXPECT_EQ(probe.count("video"), 0);
    EXPECT_TRUE(probe.first("audio").codec.starts_with(c.codec)) << probe.first("audio").codec;
    EXPECT_EQ(probe.first("audio").channels, 1);
    if (c.format != "ogg") {
      EXPECT_EQ(probe.first("audio").sample_rate, 16000);  // Opus always reports 48 kHz
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
  auto p = make({{"output_format", "wav"}, {"sample_rate", 16000}});
  const core::Options per_call_options{
      {"process_config", core::Value(core::Mapping{{"sample_rate", 8000}, {"channels", 2}})}};
  AttachmentPtr per_call = single(core::syncify(p.process(in, per_call_options)));
  EXPECT_EQ(quor::testing::probe_media(per_call->data).first("audio").sample_rate, 8000);
  EXPECT_EQ(quor::testing::probe_media(per_call->data).first("audio").channels, 2);
}

// LAME writes VBR frames; without a Xing/Info header a reader guesses the
// length from the first frames' bit rate (9.2 s for 10 s of audio).
TEST_F(AudioExtractionTest, Mp3StatesItsLength) {
  AttachmentPtr in = Attachment::from_bytes(quor::testing::make_video_mp4(10.0, 64, 48, 10, true), "talk.mp4");
  AttachmentPtr out = single(core::syncify(make({{"output_format", "mp3"}}).process(in)));
  EXPECT_NE(out->data.view().find("Xing"), std::string_view::npos);
  EXPECT_NEAR(quor::testing::probe_media(out->data).duration, 10.0, 0.15);
}

TEST_F(AudioExtractionTest, OtherContainersAndTracks) {
  auto p = make({{"output_format", "wav"}});
  AttachmentPtr webm = Attachment::from_bytes(quor::testing::make_video_webm(1.0, 64, 48, 10, true), "v.webm");
  AttachmentPtr mkv = Attachment::from_bytes(quor::testing::make_video_mkv_multitrack(1.0), "two");
  auto results = std::get<std::vector<AttachmentPtr>>(core::syncify(p.process(std::vector<AttachmentPtr>{webm, mkv})));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]->filename, "audio_v.wav");
  EXPECT_EQ(results[1]->filename, "audio_two.wav");
  EXPECT_EQ(quor::testing::probe_media(results[1]->data).count("audio"), 1);
  AttachmentPtr unnamed = Attachment::from_bytes(quor::testing::make_video_mp4(1.0, 64, 48, 10, true));
  unnamed->filename = "";
  EXPECT_EQ(single(core::syncify(p.process(unnamed)))->filename, "audio_video.wav");
}

TEST_F(AudioExtractionTest, InputsWithoutAudioComeBackUnchanged) {
  // A short time-out: a file without audio must not wait for it.
  auto p = make({{"timeout", 30}});
  AttachmentPtr silent = Attachment::from_bytes(quor::testing::make_video_mp4(1.0, 64, 48, 10, false), "mute.mp4");
  AttachmentPtr wav = Attachment::from_bytes(quor::testing::make_wav(0.5), "a.wav");
  quor::testing::LogCapture logs("GstAudioExtractionProcessor", core::WARNING);
  EXPECT_EQ(single(core::syncify(p.process(silent))), silent);
  EXPECT_EQ(single(core::syncify(p.process(wav))), wav);
  EXPECT_EQ(logs.texts_at(core::WARNING),
            (std::vector<std::string>{"No audio track found in 'mute.mp4', returning original.",
                                      "Skipping non-video attachment: 'a.wav' (mime_type='audio/x-wav')"}));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(AudioExtractionTest, FailureIsLoggedAndRaised) {
  // A stalled run waits out this time-out and fails as one instead of hanging.
  auto p = make({{"timeout", 60}});
  auto broken = [](core::Bytes data, std::string name) {
    auto attachment = std::make_shared<Attachment>();
    attachment->data = std::move(data);
    attachment->filename = std::move(name);
    attachment->mime_type = "video/mp4";
    return attachment;
  };
  // The demuxer of a file without its header fails on its own thread, while
  // decodebin may still be plugging it.
  AttachmentPtr headerless = broken(quor::testing::make_headerless_truncated_mp4(), "cut.mp4");
  ASSERT_EQ(headerless->data.view().find("moov"), std::string_view::npos);
  const std::string no_streams = "GStreamer pipeline failed: This file contains no playable streams.";
  struct Case {
    AttachmentPtr input;
    std::string error;
  };
  AttachmentPtr junk = broken(core::Bytes(std::string(8192, 'q')), "junk.mp4");
  for (const Case& c : std::vector<Case>{{junk, "GStreamer pipeline failed: "}, {headerless, no_streams}}) {
    SCOPED_TRACE(c.input->filename);
    quor::testing::LogCapture logs("GstAudioExtractionProcessor", core::ERROR);
    EXPECT_THROW(core::syncify(p.process(c.input)), core::RuntimeError);
    EXPECT_TRUE(logs.contains(core::ERROR, "Failed to extract audio from '" + c.input->filename + "': " + c.error));
  }
  // Runs side by side, as under load, give the demuxer's thread its chance
  // to win the race.
  std::vector<std::string> errors(40);
  {
    std::vector<std::jthread> runs;
    for (std::string& error : errors) {
      runs.emplace_back([&p, &headerless, &error] {
        try {
          core::syncify(p.process(headerless));
          error = "no error";
        } catch (const core::RuntimeError& e) {
          error = e.what();
        }
      });
    }
  }
  for (const std::string& error : errors) EXPECT_TRUE(error.starts_with(no_streams)) << error;
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(AudioExtractionTest, OutputFormatsAndEncoderNarrowing) {
  for (const auto& [given, normal] : std::vector<std::pair<std::string, std::string>>{
           {" .MP3 ", "mp3"}, {"..wav", "wav"}, {"M4A", "m4a"}, {"ogg", "ogg"}}) {
    EXPECT_EQ(GstAudioExtractionProcessor::_normalize_output_format(given), normal);
  }
  EXPECT_EQ(GstAudioExtractionProcessor::SUPPORTED_AUDIO_OUTPUT_FORMATS, (std::set<std::string>{"mp3", "wav", "m4a", "ogg"}));
  EXPECT_THROW(GstAudioExtractionProcessor::_normalize_output_format("flac"), core::ValueError);
  EXPECT_THROW(make({{"output_format", "flac"}}), core::ValidationError);
  EXPECT_EQ(make().audio_encoder_info()->encoder, "lamemp3enc");
  try {
    make({{"output_format", "wav"}, {"audio_encoder", "avenc_aac"}});
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Pinned audio encoder 'avenc_aac' has no known format mapping. Available encoders: ['wavenc']");
  }
  EXPECT_THROW(GstAudioExtractionProcessor({{"sample_rate", 1}}), core::TypeError);
  std::shared_ptr<MediaToolkit> built = MediaToolkit::build("AudioExtractionProcessor");
  EXPECT_NE(dynamic_cast<GstAudioExtractionProcessor*>(built.get()), nullptr);
  core::ScopedUnavailablePackages hide({"gi"});
  EXPECT_THROW(make(), exceptions::MediaBackendUnavailableError);
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::processor
