// Single frames out of video files, as encoded images.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quor/core/bytes.h"

namespace cv {
class Mat;
}

namespace quor::multimodal::utils {

// Optional packages of the "video-ffmpeg" extra, as core::is_package_available knows them.
inline constexpr const char* VIDEO_DECODER_PACKAGE = "opencv-ffmpeg";  // OpenCV with its FFmpeg back end
inline constexpr const char* IMAGE_CODEC_PACKAGE = "libvips";

// The frame shown `timestamp` seconds into the local video file, encoded as
// `output_format` ("PNG", "JPEG", ...). One seek to the frame's index (the
// last frame, with a warning, when the index is past the end) and one read,
// through OpenCV's FFmpeg back end; the colours are the frame's own, and the
// frame is upright as ffmpeg shows it (turned by the display matrix).
// Raises, in this order: FileNotFoundError when nothing exists at the path;
// ValueError for a negative timestamp; ImportError (extra "video-ffmpeg")
// without OpenCV's FFmpeg back end; then for every failure while opening
// (anything but a regular file fails to open), seeking, reading (a frame the
// decoder cannot reach, as in a file cut short, included), converting or
// encoding (a missing image codec included) one ValueError "Error extracting
// frame from video <path> at timestamp <t>s: <reason>" caused by the
// failure. Blocks the calling thread.
core::Bytes extract_video_frame_at_timestamp(const std::string& video_path, double timestamp,
                                             std::string_view output_format = "PNG");

namespace detail {

// The part of cv::VideoCapture the extraction uses, so tests can stand in
// for a container that reports odd properties.
class _FrameCapture {
 public:
  virtual ~_FrameCapture() = default;
  virtual bool isOpened() const = 0;
  virtual double get(int property) const = 0;
  virtual bool set(int property, double value) = 0;
  virtual bool read(cv::Mat& frame) = 0;
  virtual void release() = 0;
};

// A cv::VideoCapture opened on `path` with cv::CAP_FFMPEG.
std::unique_ptr<_FrameCapture> _open_ffmpeg_capture(const std::string& path);

// For tests: while alive, captures come from `factory` (in every thread).
using _CaptureFactory = std::function<std::unique_ptr<_FrameCapture>(const std::string& path)>;
class ScopedCaptureFactory {
 public:
  explicit ScopedCaptureFactory(_CaptureFactory factory);
  ~ScopedCaptureFactory();
  ScopedCaptureFactory(const ScopedCaptureFactory&) = delete;
  ScopedCaptureFactory& operator=(const ScopedCaptureFactory&) = delete;

 private:
  _CaptureFactory previous_;
};

}  // namespace detail
}  // namespace quor::multimodal::utils
