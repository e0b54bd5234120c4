#include "quor/multimodal/utils/video_utils.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <vips/vips8>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/mime.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/testing/ffmpeg_peer.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/media_probe.h"

namespace quor::multimodal::utils {
namespace {

constexpr const char* kLogger = "quor_multimodal.utils.video_utils";
constexpr int kFirstRed = 40;  // frame i is pure red of value kFirstRed + i

// A lossless FFV1 Matroska file, so a frame's colour names its index.
void write_counting_video(const std::string& path, int frames, double fps) {
  cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps, cv::Size(16, 16));
  ASSERT_TRUE(writer.isOpened());
  for (int i = 0; i < frames; ++i) writer.write(cv::Mat(16, 16, CV_8UC3, cv::Scalar(0, 0, kFirstRed + i)));
  writer.release();
}

// The RGB colour at the centre of an encoded image.
std::vector<double> centre_colour(const core::Bytes& encoded) {
  vips::VImage image = vips::VImage::new_from_buffer(encoded.data(), encoded.size(), "");
  return image.getpoint(image.width() / 2, image.height() / 2);
}

int frame_index(const core::Bytes& encoded) {
  return static_cast<int>(std::lround(centre_colour(encoded)[0])) - kFirstRed;
}

class VideoFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new core::TempDir();
    video30_ = dir_->path() + "/counting30.mkv";
    ntsc_ = dir_->path() + "/counting_ntsc.mkv";
    write_counting_video(video30_, 170, 30.0);
    write_counting_video(ntsc_, 40, 30000.0 / 1001.0);
  }
  static void TearDownTestSuite() { delete dir_; }

  static core::TempDir* dir_;
  static std::string video30_;
  static std::string ntsc_;
};
core::TempDir* VideoFrameTest::dir_ = nullptr;
std::string VideoFrameTest::video30_;
std::string VideoFrameTest::ntsc_;

TEST_F(VideoFrameTest, SeeksToTheFrameAtTheTimestamp) {
  struct Case {
    const std::string* path;
    double timestamp;
    int want;
  };
  const Case cases[] = {{&video30_, 0.0, 0}, {&video30_, 5.5, 165}, {&video30_, 1.0, 30}, {&ntsc_, 1.0, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timestamp);
    const core::Bytes png = extract_video_frame_at_timestamp(*c.path, c.timestamp);
    EXPECT_EQ(core::detect_mime_type(png), "image/png");
    EXPECT_EQ(frame_index(png), c.want);
  }
}

TEST_F(VideoFrameTest, KeepsTheTrueColoursAndLogsBothSteps) {
  testing::LogCapture logs(kLogger);
  const core::Bytes png = extract_video_frame_at_timestamp(video30_, 5.5);
  const std::vector<double> rgb = centre_colour(png);
  EXPECT_EQ(rgb[0], kFirstRed + 165);
  EXPECT_EQ(rgb[1], 0);
  EXPECT_EQ(rgb[2], 0);
  EXPECT_EQ(logs.texts_at(core::DEBUG),
            (std::vector<std::string>{"Extracting frame from " + video30_ + " at timestamp 5.5s",
                                      "Successfully extracted frame at 5.5s"}));
}

TEST_F(VideoFrameTest, PastTheEndUsesTheLastFrameWithAWarning) {
  testing::LogCapture logs(kLogger);
  const double end = 170.0 / 30.0;
  EXPECT_EQ(frame_index(extract_video_frame_at_timestamp(video30_, end)), 169);
  EXPECT_EQ(logs.texts_at(core::WARNING),
            std::vector<std::string>{"Timestamp 5.666666666666667s (frame 170) exceeds video duration. Using last "
                                     "frame (frame 169)."});
}

TEST_F(VideoFrameTest, EncodesInTheRequestedFormat) {
  EXPECT_EQ(core::detect_mime_type(extract_video_frame_at_timestamp(video30_, 0.5, "JPEG")), "image/jpeg");
  try {
    extract_video_frame_at_timestamp(video30_, 0.0, "NOPE");
    ADD_FAILURE() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), ("Error extracting frame from video " + video30_ +
                            " at timestamp 0.0s: Unknown image format: NOPE")
                               .c_str());
    EXPECT_TRUE(e.cause());
  }
}

TEST_F(VideoFrameTest, ChecksExistenceThenSignThenTheDecoder) {
  const std::string missing = dir_->path() + "/missing.mkv";
  struct Case {
    std::string path;
    double timestamp;
    bool decoder_off;
    std::string want;
  };
  const Case cases[] = {
      {missing, 1.0, false, "Video file not found: " + missing},
      {missing, -1.0, true, "Video file not found: " + missing},
      {"https://example.com/v.mp4", 1.0, false, "Video file not found: https://example.com/v.mp4"},
      {video30_, -0.5, true, "Timestamp must be non-negative, got: -0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::optional<core::ScopedUnavailablePackages> off;
    if (c.decoder_off) off.emplace(std::vector<std::string>{VIDEO_DECODER_PACKAGE});
    try {
      extract_video_frame_at_timestamp(c.path, c.timestamp);
      ADD_FAILURE() << "no error";
    } catch (const core::FileNotFoundError& e) {
      EXPECT_EQ(e.what(), c.want);
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.what(), c.want);
    }
  }
  core::ScopedUnavailablePackages off({VIDEO_DECODER_PACKAGE});
  try {
    extract_video_frame_at_timestamp(video30_, 1.0);
    ADD_FAILURE() << "no error";
  } catch (const core::ImportError& e) {
    EXPECT_EQ(e.extra(), "video-ffmpeg");
    EXPECT_NE(std::string(e.what()).find("OpenCV"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("'video-ffmpeg'"), std::string::npos) << e.what();
    EXPECT_TRUE(e.cause());
  }
}

TEST_F(VideoFrameTest, AMissingImageCodecIsWrappedLikeEveryInnerFailure) {
  core::ScopedUnavailablePackages off({IMAGE_CODEC_PACKAGE});
  try {
    extract_video_frame_at_timestamp(video30_, 1.0);
    ADD_FAILURE() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error extracting frame from video " + video30_ + " at timestamp 1.0s: ", 0),
              0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("'video-ffmpeg'"), std::string::npos) << e.what();
    EXPECT_THROW(std::rethrow_exception(e.cause()), core::ImportError);
  }
}

TEST_F(VideoFrameTest, ADirectoryExistsButDoesNotOpen) {
  try {
    extract_video_frame_at_timestamp(dir_->path(), 1.0);
    ADD_FAILURE() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Error extracting frame from video " + dir_->path() +
                                         " at timestamp 1.0s: Failed to open video file: " + dir_->path());
  }
}

// A capture whose properties and read result the test sets, recording calls.
struct Script {
  double fps = 30;
  double frame_count = 10;
  bool read_ok = true;
  bool can_stop_turning = true;  // OpenCV takes CAP_PROP_ORIENTATION_AUTO
  double orientation = 0;
  std::optional<double> position = std::nullopt;  // after the read; default: one past the frame sought
  std::vector<std::string> calls = {};
};

class ScriptedCapture final : public detail::_FrameCapture {
 public:
  explicit ScriptedCapture(Script& script) : script_(script) {}
  bool isOpened() const override { return true; }
  double get(int property) const override {
    switch (property) {
      case cv::CAP_PROP_FPS: return record("get fps", script_.fps);
      case cv::CAP_PROP_FRAME_COUNT: return record("get frame count", script_.frame_count);
      case cv::CAP_PROP_ORIENTATION_META: return record("get orientation", script_.orientation);
      case cv::CAP_PROP_POS_FRAMES: return record("get position", script_.position.value_or(sought_ + 1));
      default: return record("get other", 0);
    }
  }
  bool set(int property, double value) override {
    const std::string n = std::to_string(static_cast<long long>(value));
    if (property == cv::CAP_PROP_ORIENTATION_AUTO) {
      script_.calls.push_back("orientation auto " + n);
      return script_.can_stop_turning;
    }
    if (property == cv::CAP_PROP_POS_FRAMES) sought_ = value;
    script_.calls.push_back((property == cv::CAP_PROP_POS_FRAMES ? "seek frame " : "seek msec ") + n);
    return true;
  }
  bool read(cv::Mat& frame) override {
    script_.calls.push_back("read");
    if (script_.read_ok) frame = cv::Mat(2, 4, CV_8UC3, cv::Scalar(0, 0, 255));
    return script_.read_ok;
  }
  void release() override { script_.calls.push_back("release"); }

 private:
  double record(const char* call, double value) const {
    script_.calls.push_back(call);
    return value;
  }

  Script& script_;
  double sought_ = 0;
};

TEST_F(VideoFrameTest, OddContainersFailInsideTheGuard) {
  struct Case {
    const char* name;
    Script script;
    double timestamp;
    std::string reason;  // empty: success
    std::vector<std::string> calls;
    int width = 4;  // of the image returned
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::string> opened = {"orientation auto 0", "get orientation", "get fps"};
  auto after_open = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), opened.begin(), opened.end());
    return rest;
  };
  const Case cases[] = {
      {"fps 0", {.fps = 0}, 1.0, "Invalid FPS (0.0) in video file: " + video30_, opened},
      {"no frame count: seek by time, then a failed read", {.frame_count = 0, .read_ok = false}, 1.0,
       "Failed to extract frame at timestamp 1.0s from " + video30_,
       after_open({"get frame count", "seek msec 1000", "read", "release"})},
      {"no frame count, frame read", {.frame_count = 0}, 2.5, "",
       after_open({"get frame count", "seek msec 2500", "read", "release"})},
      {"read fails", {.read_ok = false}, 0.1, "Failed to extract frame at timestamp 0.1s from " + video30_,
       after_open({"get frame count", "seek frame 3", "read", "get position", "release"})},
      {"the decoder stops short of the frame", {.position = 2}, 0.1,
       "Failed to extract frame at timestamp 0.1s from " + video30_,
       after_open({"get frame count", "seek frame 3", "read", "get position", "release"})},
      {"a quarter turn", {.orientation = 90}, 0.1, "",
       after_open({"get frame count", "seek frame 3", "read", "get position", "release"}), 2},
      {"a half turn", {.orientation = 180}, 0.1, "",
       after_open({"get frame count", "seek frame 3", "read", "get position", "release"})},
      {"an OpenCV that always turns frames itself", {.can_stop_turning = false, .orientation = 90}, 0.1, "",
       {"orientation auto 0", "get fps", "get frame count", "seek frame 3", "read", "get position", "release"}},
      {"nan timestamp", {}, nan, "cannot convert float NaN to integer", opened},
      {"infinite timestamp", {}, inf, "cannot convert float infinity to integer", opened},
      {"nan frame count", {.frame_count = nan}, 0.1, "cannot convert float NaN to integer",
       after_open({"get frame count"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = c.script;
    detail::ScopedCaptureFactory fake([&](const std::string&) { return std::make_unique<ScriptedCapture>(script); });
    testing::LogCapture logs(kLogger);
    try {
      const core::Bytes png = extract_video_frame_at_timestamp(video30_, c.timestamp);
      EXPECT_EQ(c.reason, "") << "no error";
      EXPECT_EQ(centre_colour(png), (std::vector<double>{255, 0, 0}));
      EXPECT_EQ(vips::VImage::new_from_buffer(png.data(), png.size(), "").width(), c.width);
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Error extracting frame from video " + video30_ + " at timestamp " +
                                           core::py_float_repr(c.timestamp) + "s: " + c.reason);
    }
    EXPECT_EQ(script.calls, c.calls);
    EXPECT_EQ(logs.count(core::WARNING), 0u);
  }
}

// How far our encoded frame is from the one ffmpeg shows `seconds` into
// `video`, both read by ffmpeg as grey pixels (0 to 255 per pixel).
double difference_from_ffmpeg(const core::Bytes& ours, const core::Bytes& video, double seconds) {
  return testing::mean_abs_difference(testing::ffmpeg_grey_image(ours), testing::ffmpeg_grey_frame(video, seconds));
}

TEST(VideoFrameUpright, RotatedVideosGiveFfmpegsFrame) {
  core::TempDir dir;
  for (int rotation : {90, 270, 180}) {
    SCOPED_TRACE(rotation);
    const std::string path = dir.path() + "/phone" + std::to_string(rotation) + ".mp4";
    const core::Bytes video = testing::make_rotated_video_mp4(rotation);
    core::write_file(path, video);
    EXPECT_LT(difference_from_ffmpeg(extract_video_frame_at_timestamp(path, 0.5), video, 0.5), 2.0);
  }
}

TEST(VideoFrameTruncated, AFrameBeyondTheCutIsAnError) {
  core::TempDir dir;
  const std::string path = dir.path() + "/cut.mp4";
  // One key frame for the whole clip and the index up front, as a camera
  // writes it: the first half still opens and decodes.
  const core::Bytes whole = testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=10", "-c:v",
                                                 "libx264", "-g", "300", "-movflags", "+faststart"},
                                                ".mp4");
  const core::Bytes cut(whole.str().substr(0, whole.size() / 2));
  core::write_file(path, cut);
  EXPECT_LT(difference_from_ffmpeg(extract_video_frame_at_timestamp(path, 0.5), cut, 0.5), 2.0);
  for (double timestamp : {9.0, 20.0}) {
    SCOPED_TRACE(timestamp);
    try {
      extract_video_frame_at_timestamp(path, timestamp);
      ADD_FAILURE() << "gave a frame";
    } catch (const core::ValueError& e) {
      const std::string ts = core::py_float_repr(timestamp);
      EXPECT_EQ(std::string(e.what()), "Error extracting frame from video " + path + " at timestamp " + ts +
                                           "s: Failed to extract frame at timestamp " + ts + "s from " + path);
    }
  }
}

TEST(VideoFrameSource, AnythingButARegularFileFailsToOpenWithoutBlocking) {
  core::TempDir dir;
  const std::string fifo = dir.path() + "/pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    auto run = std::async(std::launch::async, [&] {
      try {
        extract_video_frame_at_timestamp(path, 1.0);
        return std::string("no error");
      } catch (const core::ValueError& e) {
        return std::string(e.what());
      }
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked on the path";
      // Give the blocked reader an end of file, so the test can finish.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(run.get(), "Error extracting frame from video " + path +
                             " at timestamp 1.0s: Failed to open video file: " + path);
  }
}

}  // namespace
}  // namespace quor::multimodal::utils
