#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <limits>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/gst_log_watch.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/media_probe.h"

namespace quor::multimodal::media_toolkit::processor {
namespace {

namespace fs = std::filesystem;
using inference::Attachment;
using inference::AttachmentPtr;

core::Value windows(std::vector<ClipWindow> w) { return core::record::dump(w); }

class VideoClipTest : public ::testing::Test {
 protected:
  core::TempDir tmp;
  quor::testing::ScopedEnv env{{{"TMPDIR", tmp.path()}}};
  AttachmentPtr video = Attachment::from_bytes(quor::testing::make_video_mp4(3.0, 64, 48, 10, true), "talk.mp4",
                                               core::Mapping{{"origin", "test"}});

  static GstVideoClipProcessor make(core::Options extra = {}) {
    core::Options o{{"config", core::Value(core::Mapping{{"timeout", 240}})}};
    o.update(extra);
    return GstVideoClipProcessor(o);
  }
};

TEST_F(VideoClipTest, OneClipPerWindow) {
  quor::testing::GstLogWatch gst_log;
  auto p = make({{"windows", windows({{0.5, 1.5}})}});
  AttachmentPtr one = std::get<AttachmentPtr>(core::syncify(p.process(video)));
  EXPECT_EQ(one->filename, "clip_0.500_1.500_talk.mp4");
  EXPECT_EQ(one->mime_type, "video/mp4");
  EXPECT_EQ(one->metadata, (core::Mapping{{"origin", "test"}, {"start_time", 0.5}, {"end_time", 1.5},
                                          {"source_filename", "talk.mp4"}}));
  auto probe = quor::testing::probe_media(one->data);
  EXPECT_NEAR(probe.duration, 1.0, 0.35);
  EXPECT_EQ(probe.count("audio"), 1);
  EXPECT_NEAR(probe.first("video").fps, 10.0, 0.5);

  auto many = std::get<std::vector<AttachmentPtr>>(core::syncify(
      p.process(video, {{"process_config", core::Value(core::Mapping{{"windows", windows({{0, 1}, {2, 2.5}})}})}})));
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0]->filename, "clip_0.000_1.000_talk.mp4");
  EXPECT_EQ(many[1]->filename, "clip_2.000_2.500_talk.mp4");
  EXPECT_NEAR(quor::testing::probe_media(many[1]->data).duration, 0.5, 0.35);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_EQ(gst_log.lines(), std::vector<std::string>{});
}

// Vorbis and transport-stream AC-3 audio, which the MP4 muxer cannot take as
// demuxed, and interlaced MPEG-2 video are clipped with their audio.
TEST_F(VideoClipTest, VorbisWebmAndInterlacedTransportStreamAreClipped) {
  struct Case {
    std::string name;
    core::Bytes data;
    double fps;
    std::string audio_codec;
  };
  const std::vector<Case> cases = {
      {"in.webm", quor::testing::make_vp8_vorbis_webm(2.0, 160, 120, 10), 10, "mp3"},
      {"in.ts", quor::testing::make_interlaced_mpeg2_ac3_ts(2.0, 160, 120, 25), 25, "ac3"}};
  auto p = make({{"windows", windows({{0.5, 1.5}})}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttachmentPtr clip = std::get<AttachmentPtr>(core::syncify(p.process(Attachment::from_bytes(c.data, c.name))));
    EXPECT_EQ(clip->filename, "clip_0.500_1.500_" + c.name);
    auto probe = quor::testing::probe_media(clip->data);
    EXPECT_NEAR(probe.duration, 1.0, 0.35);
    EXPECT_EQ(probe.first("video").codec, "h264");
    // One frame of slack: the frame that straddles the window's start is kept.
    EXPECT_NEAR(probe.first("video").fps, c.fps, 1.5);
    EXPECT_EQ(probe.first("audio").codec, c.audio_codec);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST_F(VideoClipTest, WindowsAreFixedWhenProcessIsCalled) {
  auto p = make();
  p.set_windows({{0, 1}});
  core::Task<MediaValue> pending = p.process(video);
  p.set_windows({{1, 2}});
  EXPECT_EQ(std::get<AttachmentPtr>(core::syncify(std::move(pending)))->filename, "clip_0.000_1.000_talk.mp4");
  ASSERT_TRUE(p.clip_config()->default_windows);
  EXPECT_EQ(*p.clip_config()->default_windows, (std::vector<ClipWindow>{{1, 2}}));
}

TEST_F(VideoClipTest, WindowValidationAndMissingWindows) {
  auto p = make();
  const std::vector<std::pair<std::vector<ClipWindow>, std::string>> bad = {
      {{}, "windows must not be empty"}, {{{0, 1}, {2.0, 1.0}}, "Invalid window [2.0, 1.0]: end must be > start."}};
  for (const auto& [w, text] : bad) {
    try {
      p.set_windows(w);
      FAIL();
    } catch (const core::ValidationError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  try {
    core::syncify(p.process(video));
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "No clipping windows provided. Pass process_config=GstVideoClipProcessConfig(windows=[...]) or set "
              "GstVideoClipConfig(default_windows=[...]) at construction.");
  }
  for (const std::vector<ClipWindow>& unbounded : std::vector<std::vector<ClipWindow>>{
           {{0, std::numeric_limits<double>::infinity()}}, {{-std::numeric_limits<double>::infinity(), 1}}}) {
    try {
      p.set_windows(unbounded);
      FAIL() << "an unbounded window passed";
    } catch (const core::ValidationError& e) {
      EXPECT_NE(std::string(e.what()).find(": start and end must be finite."), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(GstVideoClipProcessConfig::model_validate(core::Value(core::Mapping{})), core::ValidationError);
  EXPECT_THROW(make({{"windows", core::Value(core::List{core::Value(1)})}}), core::ValidationError);
}

TEST_F(VideoClipTest, InputsThatAreNotClipped) {
  auto p = make({{"windows", windows({{0, 1}})}});
  AttachmentPtr wav = Attachment::from_bytes(quor::testing::make_wav(0.5), "a.wav");
  quor::testing::LogCapture logs("GstVideoClipProcessor", core::WARNING);
  EXPECT_EQ(std::get<AttachmentPtr>(core::syncify(p.process(wav))), wav);
  EXPECT_TRUE(logs.contains(core::WARNING, "Skipping non-video attachment: 'a.wav' (mime_type='audio/x-wav')"));
  auto untyped = std::make_shared<Attachment>(*video);
  untyped->mime_type = "";
  EXPECT_THROW(core::syncify(p.process(untyped)), core::ValueError);

  auto junk = std::make_shared<Attachment>(*video);
  junk->data = core::Bytes(std::string(8192, 'q'));
  junk->filename = "junk.mp4";
  EXPECT_THROW(core::syncify(p.process(junk)), core::RuntimeError);
  EXPECT_TRUE(logs.contains(core::ERROR, "Failed to clip 'junk.mp4' [0.000s \u2013 1.000s]: "));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(VideoClipTest, WindowsPastTheEndAndAudioOnlyInputAreRefusedBeforeAnyClip) {
  auto p = make();
  AttachmentPtr mute = Attachment::from_bytes(quor::testing::make_video_mp4(3.0, 64, 48, 10, false), "mute.mp4");
  for (const std::vector<ClipWindow>& w : std::vector<std::vector<ClipWindow>>{{{3, 4}}, {{0, 1}, {5, 6.5}}}) {
    const core::Options options{{"process_config", core::Value(core::Mapping{{"windows", windows(w)}})}};
    try {
      core::syncify(p.process(mute, options));
      FAIL() << "a window past the end was clipped";
    } catch (const exceptions::MediaOperationConfigError& e) {
      EXPECT_EQ(std::string(e.what()),
                fmt::format("Video clipping requires windows that start before the video ends. The window [{:.3f}s "
                            "\u2013 {:.3f}s] starts at or after the end of the video at 3.000s. Choose windows that "
                            "start inside the video.",
                            w.back().start, w.back().end));
    }
  }
  // A window that only ends past the end is cut up to the end.
  p.set_windows({{2.5, 10}});
  EXPECT_NEAR(quor::testing::probe_media(std::get<AttachmentPtr>(core::syncify(p.process(mute)))->data).duration, 0.5,
              0.35);

  AttachmentPtr sound = Attachment::from_bytes(quor::testing::make_audio_mp4(1.0), "sound.mp4");
  ASSERT_EQ(sound->mime_type, "video/mp4");
  try {
    core::syncify(p.process(sound));
    FAIL() << "an audio-only file was clipped";
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The video clip operation failed: the input has no video track. Pass a media file that has a video "
              "track.");
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(VideoClipTest, AWindowPastTheDataOfATruncatedFileHoldsNoFrames) {
  auto p = make();
  AttachmentPtr cut = Attachment::from_bytes(quor::testing::make_truncated_faststart_mp4(10.0), "cut.mp4");
  ASSERT_NEAR(quor::testing::probe_media(cut->data).duration, 10.0, 0.2);
  p.set_windows({{7, 9}});
  quor::testing::LogCapture logs("GstVideoClipProcessor", core::ERROR);
  try {
    core::syncify(p.process(cut));
    FAIL() << "a clip without frames was returned";
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The video clip operation failed: the window [7.000s \u2013 9.000s] holds no frames of the input. Check "
              "that the video is complete, or choose a window inside the part of it that holds frames.");
  }
  EXPECT_TRUE(
      logs.contains(core::ERROR, "Failed to clip 'cut.mp4' [7.000s \u2013 9.000s]: The video clip operation failed"));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  // The part the data holds is still cut.
  p.set_windows({{1, 2}});
  EXPECT_NEAR(quor::testing::probe_media(std::get<AttachmentPtr>(core::syncify(p.process(cut)))->data).duration, 1.0,
              0.35);
}

TEST_F(VideoClipTest, RotatedVideoIsClippedUpright) {
  auto p = make({{"windows", windows({{0.5, 1.5}})}});
  for (int degrees : {90, 270}) {
    SCOPED_TRACE(degrees);
    AttachmentPtr in = Attachment::from_bytes(quor::testing::make_rotated_video_mp4(degrees, 2.0, 96, 64, 10), "p.mp4");
    AttachmentPtr out = std::get<AttachmentPtr>(core::syncify(p.process(in)));
    const quor::testing::ProbedStream v = quor::testing::probe_media(out->data).first("video");
    EXPECT_FALSE(v.rotation);
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.height, 96);
    EXPECT_LT(quor::testing::mean_abs_difference(quor::testing::ffmpeg_grey_frame(out->data),
                                                 quor::testing::ffmpeg_grey_frame(in->data, 0.5)),
              8.0);
  }
}

TEST_F(VideoClipTest, BuiltByFamilyName) {
  std::shared_ptr<MediaToolkit> built = MediaToolkit::build("VideoClipProcessor", std::nullopt, {});
  auto* clipper = dynamic_cast<VideoClipProcessor*>(built.get());
  ASSERT_NE(dynamic_cast<GstVideoClipProcessor*>(built.get()), nullptr);
  clipper->set_windows({{0, 1}});
  EXPECT_EQ(MediaToolkit::available_backends_for("VideoClipProcessor"), std::vector<std::string>{"gstreamer"});
}

// A caller's stricter per-call record, derived from the processor's own.
struct SingleWindowClipConfig : GstVideoClipProcessConfig {
  static constexpr std::string_view record_name = "SingleWindowClipConfig";
};

TEST_F(VideoClipTest, APerCallRecordOfADerivedClassIsTaken) {
  auto p = make({{"windows", windows({{0, 1}})}});
  auto config = std::make_shared<SingleWindowClipConfig>();
  config->windows = {{1.5, 2.5}};
  const core::Value given = core::Value::object(config, "SingleWindowClipConfig");
  AttachmentPtr clip = std::get<AttachmentPtr>(core::syncify(p.process(video, {{"process_config", given}})));
  EXPECT_EQ(clip->filename, "clip_1.500_2.500_talk.mp4");
  EXPECT_NEAR(quor::testing::probe_media(clip->data).duration, 1.0, 0.35);
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::processor
