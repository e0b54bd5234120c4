#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/exceptions/backend.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/media_probe.h"

namespace quor::multimodal::media_toolkit::processor {
namespace {

namespace fs = std::filesystem;
using inference::Attachment;
using inference::AttachmentPtr;

const core::Mapping GENEROUS{{"timeout", 240}};

// Runs in a private temporary folder, so a test can see that nothing is left.
class FrameSamplingTest : public ::testing::Test {
 protected:
  core::TempDir tmp;
  quor::testing::ScopedEnv env{{{"TMPDIR", tmp.path()}}};

  bool tmp_is_empty() const { return fs::is_empty(tmp.path()); }
  static AttachmentPtr video(core::Bytes data, const std::string& name) {
    auto a = Attachment::from_bytes(std::move(data), name, core::Mapping{{"origin", "test"}});
    return a;
  }
  static AttachmentPtr single(MediaValue v) { return std::get<AttachmentPtr>(v); }
};

TEST_F(FrameSamplingTest, ResamplesVideoAndKeepsMetadata) {
  GstFrameSamplingProcessor p({{"config", core::Value(GENEROUS)}});
  EXPECT_EQ(p.sampling_config().default_target_fps, 1);
  for (bool webm : {false, true}) {
    SCOPED_TRACE(webm);
    core::Bytes data = webm ? quor::testing::make_video_webm(3.0, 64, 48, 10, true)
                            : quor::testing::make_video_mp4(3.0, 64, 48, 10, true);
    AttachmentPtr in = video(data, webm ? "talk.webm" : "talk.mp4");
    AttachmentPtr out = single(core::syncify(p.process(in)));
    EXPECT_EQ(out->filename, webm ? "1fps_talk.webm" : "1fps_talk.mp4");
    EXPECT_EQ(out->mime_type, "video/mp4");
    EXPECT_EQ(out->metadata, (core::Mapping{{"origin", "test"}, {"fps", 1}, {"status", "downsampled"}}));
    auto probe = quor::testing::probe_media(out->data);
    EXPECT_NEAR(probe.first("video").fps, 1.0, 0.01);
    EXPECT_EQ(probe.first("video").codec, "h264");
    EXPECT_EQ(probe.count("audio"), 1);
    // Audio the muxer takes as it is passes through undecoded.
    EXPECT_EQ(probe.first("audio").codec, webm ? "opus" : "aac");
    EXPECT_NEAR(probe.duration, 3.0, 1.0);
    EXPECT_TRUE(tmp_is_empty());
  }
}

// Audio the MP4 muxer cannot take as demuxed: Vorbis, which it never takes,
// and AC-3 from a transport stream, which it takes once parsed to its rate and
// channels; the MPEG-2 video is interlaced. Audio that cannot pass through
// is re-encoded; re-encoded 5.1 is mixed down to the encoder's first layout,
// mono.
TEST_F(FrameSamplingTest, VorbisWebmAndInterlacedTransportStreamAreSampled) {
  struct Case {
    std::string name;
    core::Bytes data;
    bool passthrough;
    std::string audio_codec;
    int channels;
  };
  const core::Bytes webm = quor::testing::make_vp8_vorbis_webm(2.0, 160, 120, 10);
  const core::Bytes ts = quor::testing::make_interlaced_mpeg2_ac3_ts(2.0, 160, 120, 25);
  const std::vector<Case> cases = {{"in.webm", webm, true, "mp3", 1},
                                   {"in.ts", ts, true, "ac3", 6},
                                   {"in.ts", ts, false, "mp3", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.passthrough ? " passthrough" : " re-encoded"));
    core::Mapping config = GENEROUS;
    config.set("audio_passthrough", c.passthrough);
    GstFrameSamplingProcessor p({{"config", core::Value(config)}});
    AttachmentPtr out = single(core::syncify(p.process(video(c.data, c.name))));
    EXPECT_EQ(out->filename, "1fps_" + c.name);
    auto probe = quor::testing::probe_media(out->data);
    EXPECT_EQ(probe.first("video").codec, "h264");
    EXPECT_NEAR(probe.first("video").fps, 1.0, 0.01);
    EXPECT_EQ(probe.first("video").width, 160);
    EXPECT_EQ(probe.first("audio").codec, c.audio_codec);
    EXPECT_EQ(probe.first("audio").channels, c.channels);
    // Frames at 0, 1 and 2 s, the last one shown for its second.
    EXPECT_GE(probe.duration, 1.9);
    EXPECT_LE(probe.duration, 3.1);
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(FrameSamplingTest, FrameRateFromOptionConfigAndCall) {
  AttachmentPtr in = video(quor::testing::make_video_mp4(2.0, 64, 48, 10, false), "v.mp4");
  core::Mapping config = GENEROUS;
  config.set("default_target_fps", 5);
  GstFrameSamplingProcessor from_config({{"config", core::Value(config)}});
  GstFrameSamplingProcessor from_option({{"config", core::Value(config)}, {"target_fps", 2}});
  EXPECT_EQ(from_option.sampling_config().default_target_fps, 2);
  EXPECT_EQ(from_option.sampling_config().timeout, 240);
  EXPECT_EQ(single(core::syncify(from_config.process(in)))->filename, "5fps_v.mp4");
  AttachmentPtr per_call = single(core::syncify(
      from_option.process(in, {{"process_config", core::Value(core::Mapping{{"target_fps", 3}})}})));
  EXPECT_EQ(per_call->filename, "3fps_v.mp4");
  EXPECT_EQ(per_call->metadata.at("fps"), core::Value(3));
  EXPECT_NEAR(quor::testing::probe_media(per_call->data).first("video").fps, 3.0, 0.01);

  EXPECT_THROW(GstFrameSamplingProcessor({{"target_fps", 0}}), core::ValueError);
  EXPECT_THROW(GstFrameSamplingProcessor({{"config", core::Value(core::Mapping{{"default_target_fps", -1}})}}),
               core::ValidationError);
  EXPECT_THROW(GstFrameSamplingProcessor({{"fps", 1}}), core::TypeError);
  EXPECT_THROW(core::syncify(from_config.process(in, {{"process_config", 3}})), core::TypeError);
}

TEST_F(FrameSamplingTest, SkipsNonVideoAndSmallInputsAndMapsLists) {
  core::Mapping config = GENEROUS;
  config.set("min_size_bytes", 1000);
  GstFrameSamplingProcessor p({{"config", core::Value(config)}});
  AttachmentPtr wav = Attachment::from_bytes(quor::testing::make_wav(0.5), "a.wav");
  AttachmentPtr tiny = video(quor::testing::make_video_mp4(1.0, 64, 48, 10, false), "tiny.mp4");
  tiny->data = core::Bytes(std::string(tiny->data.view().substr(0, 999)));
  AttachmentPtr real = video(quor::testing::make_video_mp4(1.0, 64, 48, 10, false), "real.mp4");
  quor::testing::LogCapture logs("GstFrameSamplingProcessor", core::INFO);
  EXPECT_EQ(single(core::syncify(p.process(wav))), wav);
  EXPECT_TRUE(logs.contains(core::INFO, "Skipping non-video attachment: 'a.wav' (mime_type='audio/x-wav')"));
  EXPECT_EQ(single(core::syncify(p.process(tiny))), tiny);
  auto list = std::get<std::vector<AttachmentPtr>>(
      core::syncify(p.process(std::vector<AttachmentPtr>{wav, real, tiny})));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], wav);
  EXPECT_EQ(list[1]->filename, "1fps_real.mp4");
  EXPECT_EQ(list[2], tiny);
  EXPECT_THROW(core::syncify(p.process(Attachment::from_bytes(quor::testing::make_png(4, 4), "i.png"))),
               core::ValueError);
}

TEST_F(FrameSamplingTest, PipelineFailureIsLoggedRaisedAndCleanedUp) {
  GstFrameSamplingProcessor p({{"config", core::Value(GENEROUS)}});
  auto junk = std::make_shared<Attachment>();
  junk->data = core::Bytes(std::string(8192, 'q'));
  junk->filename = "junk.mp4";
  junk->mime_type = "video/mp4";
  junk->extension = "mp4";
  quor::testing::LogCapture logs("GstFrameSamplingProcessor", core::ERROR);
  EXPECT_THROW(core::syncify(p.process(junk)), core::RuntimeError);
  EXPECT_TRUE(logs.contains(core::ERROR, "Frame sampling failed for 'junk.mp4': GStreamer pipeline failed: "));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(FrameSamplingTest, AudioOnlyMp4IsRefusedBeforeAnyRun) {
  GstFrameSamplingProcessor p({{"config", core::Value(GENEROUS)}});
  AttachmentPtr sound = video(quor::testing::make_audio_mp4(1.0), "sound.mp4");
  ASSERT_EQ(sound->mime_type, "video/mp4");
  try {
    core::syncify(p.process(sound));
    FAIL() << "an audio-only file was sampled";
  } catch (const exceptions::MediaOperationFailedError& e) {
    // Not the time-out the run would end in after 240 s.
    EXPECT_EQ(std::string(e.what()),
              "The frame sampling operation failed: the input has no video track. Pass a media file that has a "
              "video track.");
  }
  EXPECT_TRUE(tmp_is_empty());
}

// The sampled video comes out turned upright, as ffmpeg shows the input, and
// carries no display matrix that would turn it a second time.
TEST_F(FrameSamplingTest, RotatedVideoComesOutUpright) {
  GstFrameSamplingProcessor p({{"config", core::Value(GENEROUS)}});
  for (int degrees : {90, 180, 270}) {
    SCOPED_TRACE(degrees);
    AttachmentPtr in = video(quor::testing::make_rotated_video_mp4(degrees, 2.0, 96, 64, 10), "phone.mp4");
    AttachmentPtr out = single(core::syncify(p.process(in)));
    const quor::testing::ProbedStream v = quor::testing::probe_media(out->data).first("video");
    EXPECT_FALSE(v.rotation);
    EXPECT_EQ(v.width, degrees == 180 ? 96 : 64);
    EXPECT_EQ(v.height, degrees == 180 ? 64 : 96);
    EXPECT_LT(quor::testing::mean_abs_difference(quor::testing::ffmpeg_grey_frame(out->data),
                                                 quor::testing::ffmpeg_grey_frame(in->data)),
              8.0);
  }
}

// A caller that cancels gets CancelledError soon after: the run stops its
// pipeline instead of going on to the end, and leaves no file behind.
TEST_F(FrameSamplingTest, CancellingStopsTheRunAndRemovesItsFiles) {
  // An hour at 1 fps sampled up to 60 fps: a few thousand frames to make but
  // hundreds of thousands to encode, so the whole run lasts far longer than
  // a cancellation may take.
  GstFrameSamplingProcessor p({{"config", core::Value(GENEROUS)}, {"target_fps", 60}});
  AttachmentPtr in = video(quor::testing::make_video_mp4(3600, 64, 48, 1, false), "long.mp4");
  std::chrono::steady_clock::time_point cancelled_at;
  auto first_buffers_written = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(tmp.path(), ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code size_ec;
      if (it->path().filename().string().starts_with("gst_out_") && fs::file_size(it->path(), size_ec) > 0 &&
          !size_ec) {
        cancelled_at = std::chrono::steady_clock::now();
        return true;
      }
    }
    return false;
  };
  auto run = [&]() -> core::Task<void> {
    MediaValue out = co_await p.process(in);
    (void)out;
  };
  core::Task<void> task = run();
  std::exception_ptr error = quor::testing::run_and_cancel_when(std::move(task), first_buffers_written);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  ASSERT_TRUE(error) << "the run was not cancelled";
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
  // "Within a second", with room for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(tmp_is_empty());
  // The pipeline has let go of both files, which it does on its way to NULL.
  // The clean-up's own path-only handles, which it closes later on the worker
  // pool to give the space back, neither read nor write and are left out.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (ec || !target.string().starts_with(tmp.path())) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string field;
    unsigned long flags = 0;
    while (info >> field && field != "flags:") {
    }
    if (!(info >> std::oct >> flags)) continue;  // closed meanwhile
    EXPECT_NE(flags & O_PATH, 0u) << target << " is open for reading or writing";
  }
}

TEST_F(FrameSamplingTest, BuiltByFamilyNameAndRefusedWithoutGstreamer) {
  std::shared_ptr<MediaToolkit> built = MediaToolkit::build("FrameSamplingProcessor", std::nullopt, {{"target_fps", 4}});
  auto* sampler = dynamic_cast<GstFrameSamplingProcessor*>(built.get());
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->sampling_config().default_target_fps, 4);
  EXPECT_EQ(MediaToolkit::available_backends_for("FrameSamplingProcessor"), std::vector<std::string>{"gstreamer"});
  EXPECT_TRUE(MediaToolkit::available_backends_for("GstFrameSamplingProcessor").empty());
  core::ScopedUnavailablePackages hide({"gi"});
  EXPECT_THROW(GstFrameSamplingProcessor(core::Options{}), exceptions::MediaBackendUnavailableError);
  EXPECT_TRUE(MediaToolkit::registered_class("GstFrameSamplingProcessor").backend.has_value());
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::processor
