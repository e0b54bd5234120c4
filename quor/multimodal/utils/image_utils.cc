#include "quor/multimodal/utils/image_utils.h"

#include <cmath>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"

namespace quor::multimodal::utils {
namespace {

const std::shared_ptr<core::Logger> logger = core::LoggerManager().get_logger("quor_multimodal.utils.image_utils");

constexpr const char* kDefaultFormat = "JPEG";

}  // namespace

namespace detail {

core::Bytes _resize_decoded_image(const CodecImage& img, int target_width, int target_height,
                                  bool preserve_aspect_ratio) {
  const std::string format = img.format().empty() ? std::string(kDefaultFormat) : img.format();
  const int w = img.width();
  const int h = img.height();
  double new_width = target_width;
  double new_height = target_height;
  if (preserve_aspect_ratio) {
    const double scale = std::max(static_cast<double>(target_width) / w, static_cast<double>(target_height) / h);
    new_width = std::ceil(w * scale);
    new_height = std::ceil(h * scale);
  }
  // The cover rule has no upper bound of its own (1000x10 to cover 100000
  // square is 10^7 x 10^5 pixels): refuse before anything is decoded.
  if (new_width * new_height > static_cast<double>(MAX_RESIZED_IMAGE_PIXELS))
    throw core::ValueError(fmt::format(
        "Resizing a {}x{} image to {}x{} (target {}x{}) would exceed the limit of {} pixels.", w, h,
        static_cast<long long>(new_width), static_cast<long long>(new_height), target_width, target_height,
        MAX_RESIZED_IMAGE_PIXELS));
  return img.resized(static_cast<int>(new_width), static_cast<int>(new_height)).encode(format);
}

}  // namespace detail

inference::AttachmentPtr resize_attachment(const inference::AttachmentPtr& attachment, int target_width,
                                           int target_height, bool preserve_aspect_ratio) {
  const CodecImage img = CodecImage::open(attachment->data);
  const int width = img.width();
  const int height = img.height();
  if (width >= target_width && height >= target_height) return attachment;
  logger->warning("Image too small (%dx%d), resizing to at least %dx%d.", width, height, target_width, target_height);
  core::Bytes resized = detail::_resize_decoded_image(img, target_width, target_height, preserve_aspect_ratio);
  return inference::Attachment::from_bytes(std::move(resized), attachment->filename, attachment->metadata);
}

core::Bytes resize_image(const core::Bytes& image_bytes, int target_width, int target_height,
                         bool preserve_aspect_ratio) {
  return detail::_resize_decoded_image(CodecImage::open(image_bytes), target_width, target_height,
                                       preserve_aspect_ratio);
}

}  // namespace quor::multimodal::utils
