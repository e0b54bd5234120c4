#include "quor/multimodal/media_toolkit/processor/backends/track_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include "quor/core/tempfile.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/processor/backends/test_processor.h"
#include "quor/testing/gst_category_watch.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::media_toolkit::processor::backends {
namespace {

namespace fs = std::filesystem;

class TrackProbeTest : public ::testing::Test {
 protected:
  // Constructing a processor initialises GStreamer, as in the library.
  testing::TestGst processor{core::Options{{"config", core::Value(core::Mapping{{"timeout", 240}})}}};
  core::TempDir dir;

  std::string write(const core::Bytes& data, const std::string& name) const {
    const std::string path = (fs::path(dir.path()) / name).string();
    core::write_file(path, data);
    return path;
  }
};

TEST_F(TrackProbeTest, ReadsStreamsAndDurationFromTheContainer) {
  struct Case {
    std::string name;
    core::Bytes data;
    bool video, audio;
    double duration;
  };
  const std::vector<Case> cases = {
      {"av.mp4", quor::testing::make_video_mp4(2.0, 64, 48, 10, true), true, true, 2.0},
      {"mute.mp4", quor::testing::make_video_mp4(3.0, 64, 48, 10, false), true, false, 3.0},
      {"sound.mp4", quor::testing::make_audio_mp4(1.5), false, true, 1.5},
      {"av.webm", quor::testing::make_video_webm(1.0, 64, 48, 10, true), true, true, 1.0},
      {"tone.wav", quor::testing::make_wav(0.5), false, true, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaTracks tracks = probe_tracks(write(c.data, c.name));
    EXPECT_TRUE(tracks.known);
    EXPECT_EQ(tracks.has_video, c.video);
    EXPECT_EQ(tracks.has_audio, c.audio);
    ASSERT_TRUE(tracks.duration);
    EXPECT_NEAR(*tracks.duration, c.duration, 0.1);
  }
  // Nothing is known of what cannot be read; the caller's run then decides.
  for (const std::string& path : {write(core::Bytes(std::string(8192, 'q')), "junk.mp4"), dir.path() + "/gone.mp4"}) {
    const MediaTracks tracks = probe_tracks(path);
    EXPECT_FALSE(tracks.known) << path;
    EXPECT_FALSE(tracks.duration) << path;
  }
}

TEST_F(TrackProbeTest, AVideoFrameIsAVideoPacketLibavformatReads) {
  const std::vector<std::tuple<std::string, core::Bytes, bool>> cases = {
      {"av.mp4", quor::testing::make_video_mp4(1.0, 64, 48, 10, true), true},
      {"av.webm", quor::testing::make_video_webm(1.0, 64, 48, 10, true), true},
      {"first half of a faststart mp4", quor::testing::make_truncated_faststart_mp4(4.0), true},
      {"sound.mp4", quor::testing::make_audio_mp4(1.0), false},
      {"tone.wav", quor::testing::make_wav(0.5), false},
      {"junk", core::Bytes(std::string(8192, 'q')), false},
      {"nothing", core::Bytes(), false},
  };
  for (const auto& [name, data, expected] : cases) EXPECT_EQ(holds_video_frame(data), expected) << name;
}

TEST_F(TrackProbeTest, NoVideoIsDecoded) {
  const std::string path = write(quor::testing::make_video_mp4(2.0, 320, 240, 10, true), "in.mp4");
  {
    quor::testing::GstCategoryWatch decoders("videodecoder");
    EXPECT_TRUE(probe_tracks(path).has_video);
    EXPECT_FALSE(decoders.seen());
  }
  // The watch does see a decoder where a pipeline decodes the video.
  quor::testing::GstCategoryWatch decoders("videodecoder");
  processor._run_file_transcode(path, (fs::path(dir.path()) / "out.mp4").string());
  EXPECT_TRUE(decoders.seen());
}

TEST_F(TrackProbeTest, OnlyAKnownMissingVideoTrackIsRefused) {
  try {
    require_video_track({.known = true, .has_audio = true}, "frame sampling");
    FAIL() << "audio-only media passed";
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The frame sampling operation failed: the input has no video track. Pass a media file that has a "
              "video track.");
  }
  EXPECT_NO_THROW(require_video_track({.known = true, .has_video = true}, "frame sampling"));
  EXPECT_NO_THROW(require_video_track({}, "frame sampling"));
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::processor::backends
