#include "quor/multimodal/utils/video_utils.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/logging.h"
#include "quor/core/text.h"
#include "quor/core/image_codec.h"

namespace quor::multimodal::utils {
namespace {

constexpr const char* kExtra = "video-ffmpeg";

const std::shared_ptr<core::Logger> logger = core::LoggerManager().get_logger("quor_multimodal.utils.video_utils");

class OpenCvCapture final : public detail::_FrameCapture {
 public:
  explicit OpenCvCapture(const std::string& path) : capture_(path, cv::CAP_FFMPEG) {}
  bool isOpened() const override { return capture_.isOpened(); }
  double get(int property) const override { return capture_.get(property); }
  bool set(int property, double value) override { return capture_.set(property, value); }
  bool read(cv::Mat& frame) override { return capture_.read(frame); }
  void release() override { capture_.release(); }

 private:
  cv::VideoCapture capture_;
};

std::mutex factory_mutex;
detail::_CaptureFactory capture_factory;  // guarded by factory_mutex; empty: the real capture

std::unique_ptr<detail::_FrameCapture> open_capture(const std::string& path) {
  detail::_CaptureFactory factory;
  {
    std::lock_guard lock(factory_mutex);
    factory = capture_factory;
  }
  return factory ? factory(path) : detail::_open_ffmpeg_capture(path);
}

void register_probes() {
  static std::once_flag once;
  std::call_once(once, [] {
    core::register_package_probe(VIDEO_DECODER_PACKAGE,
                                 [] { return cv::videoio_registry::hasBackend(cv::CAP_FFMPEG); });
    core::register_package_probe(IMAGE_CODEC_PACKAGE, [] {
      static const std::uint8_t kPixel[3] = {};
      core::CodecImage::from_rgb(kPixel, 1, 1, sizeof kPixel);  // throws when libvips cannot start
      return true;
    });
  });
}

// Raises ImportError (extra "video-ffmpeg") naming what `package` is needed for.
void require(const char* package, const char* what) {
  try {
    core::check_optional_packages(package, kExtra);
  } catch (const core::ImportError&) {
    throw core::ImportError(fmt::format("{} Install it with the '{}' extra.", what, kExtra), kExtra,
                            std::current_exception());
  }
}

// Python's int() of a double: truncation, with its errors for NaN and the
// infinities instead of an undefined conversion. Values beyond int64 are
// held at its ends; they are past every frame count.
std::int64_t to_integer(double value) {
  if (std::isnan(value)) throw core::ValueError("cannot convert float NaN to integer");
  if (std::isinf(value)) throw core::OverflowError("cannot convert float infinity to integer");
  const double truncated = std::trunc(value);
  if (truncated >= 9223372036854775807.0) return INT64_MAX;
  if (truncated <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(truncated);
}

// OpenCV 4.6 turns a frame with a ±90° display matrix the wrong way round.
// With its own turning off, the frame is turned here as ffmpeg turns it:
// OpenCV reports the matrix as a counter-clockwise angle.
void turn_upright(cv::Mat& frame, double counter_clockwise) {
  const long degrees = ((std::lround(counter_clockwise) % 360) + 360) % 360;
  cv::Mat turned;
  if (degrees == 90) cv::rotate(frame, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  else if (degrees == 180) cv::rotate(frame, turned, cv::ROTATE_180);
  else if (degrees == 270) cv::rotate(frame, turned, cv::ROTATE_90_CLOCKWISE);
  else return;
  frame = std::move(turned);
}

core::Bytes read_frame(const std::string& video_path, double timestamp, std::string_view output_format) {
  const std::string ts = core::py_float_repr(timestamp);
  // FFmpeg would wait for ever on a FIFO or read a device without end.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(video_path, ec)) throw core::ValueError("Failed to open video file: " + video_path);
  std::unique_ptr<detail::_FrameCapture> capture = open_capture(video_path);
  if (!capture->isOpened()) throw core::ValueError("Failed to open video file: " + video_path);
  // An OpenCV without the property neither turns frames nor reports the matrix.
  const double rotation =
      capture->set(cv::CAP_PROP_ORIENTATION_AUTO, 0) ? capture->get(cv::CAP_PROP_ORIENTATION_META) : 0.0;
  const double fps = capture->get(cv::CAP_PROP_FPS);
  if (fps <= 0)
    throw core::ValueError(fmt::format("Invalid FPS ({}) in video file: {}", core::py_float_repr(fps), video_path));
  std::int64_t frame_number = to_integer(timestamp * fps);
  const std::int64_t total_frames = to_integer(capture->get(cv::CAP_PROP_FRAME_COUNT));
  if (total_frames > 0) {
    if (frame_number >= total_frames) {
      logger->warning(fmt::format("Timestamp {}s (frame {}) exceeds video duration. Using last frame (frame {}).", ts,
                                  frame_number, total_frames - 1));
      frame_number = total_frames - 1;
    }
    capture->set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(frame_number));
  } else {
    // Without a frame count there is no last frame to fall back on: seek by
    // time, and let a read past the end fail.
    capture->set(cv::CAP_PROP_POS_MSEC, timestamp * 1000.0);
  }
  cv::Mat frame;
  const bool ok = capture->read(frame);
  // A file cut short ends before the frame asked for; the decoder then hands
  // out the last frame it reached, which is not the one asked for.
  const bool reached = total_frames <= 0 || capture->get(cv::CAP_PROP_POS_FRAMES) >= static_cast<double>(frame_number + 1);
  capture->release();
  if (!ok || frame.empty() || !reached)
    throw core::ValueError(fmt::format("Failed to extract frame at timestamp {}s from {}", ts, video_path));
  turn_upright(frame, rotation);
  cv::Mat rgb;
  cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
  require(IMAGE_CODEC_PACKAGE, "libvips is required for image format conversion.");
  core::Bytes encoded = core::CodecImage::from_rgb(rgb.data, rgb.cols, rgb.rows, rgb.step).encode(output_format);
  logger->debug("Successfully extracted frame at %ss", ts);
  return encoded;
}

}  // namespace

namespace detail {

std::unique_ptr<_FrameCapture> _open_ffmpeg_capture(const std::string& path) {
  return std::make_unique<OpenCvCapture>(path);
}

ScopedCaptureFactory::ScopedCaptureFactory(_CaptureFactory factory) {
  std::lock_guard lock(factory_mutex);
  previous_ = std::exchange(capture_factory, std::move(factory));
}

ScopedCaptureFactory::~ScopedCaptureFactory() {
  std::lock_guard lock(factory_mutex);
  capture_factory = std::move(previous_);
}

}  // namespace detail

core::Bytes extract_video_frame_at_timestamp(const std::string& video_path, double timestamp,
                                             std::string_view output_format) {
  const std::string ts = core::py_float_repr(timestamp);
  logger->debug("Extracting frame from %s at timestamp %ss", video_path, ts);
  std::error_code ec;
  if (!std::filesystem::exists(video_path, ec)) throw core::FileNotFoundError("Video file not found: " + video_path);
  if (timestamp < 0) throw core::ValueError("Timestamp must be non-negative, got: " + ts);
  register_probes();
  require(VIDEO_DECODER_PACKAGE, "OpenCV with its FFmpeg video back end is required for video frame extraction.");
  try {
    return read_frame(video_path, timestamp, output_format);
  } catch (const std::exception& e) {
    throw core::ValueError(
        fmt::format("Error extracting frame from video {} at timestamp {}s: {}", video_path, ts, e.what()),
        std::current_exception());
  }
}

}  // namespace quor::multimodal::utils
