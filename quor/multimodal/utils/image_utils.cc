#include "quor/multimodal/utils/image_utils.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/text.h"
#include "quor/core/warnings.h"
#include "quor/multimodal/utils/safe_yaml.h"

namespace quor::multimodal::utils {
namespace {

const std::shared_ptr<core::Logger>& logger() {
  static const auto log = core::LoggerManager().get_logger("quor_multimodal.utils.image_utils");
  return log;
}

constexpr const char* kDefaultFormat = "JPEG";
constexpr std::string_view FENCE = "```";

}  // namespace

// --- Resizing ----------------------------------------------------------------

namespace detail {

core::Bytes _resize_decoded_image(const core::CodecImage& img, int target_width, int target_height,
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
  const core::CodecImage img = core::CodecImage::open(attachment->data);
  const int width = img.width();
  const int height = img.height();
  if (width >= target_width && height >= target_height) return attachment;
  logger()->warning("Image too small (%dx%d), resizing to at least %dx%d.", width, height, target_width, target_height);
  core::Bytes resized = detail::_resize_decoded_image(img, target_width, target_height, preserve_aspect_ratio);
  return inference::Attachment::from_bytes(std::move(resized), attachment->filename, attachment->metadata);
}

core::Bytes resize_image(const core::Bytes& image_bytes, int target_width, int target_height,
                         bool preserve_aspect_ratio) {
  return detail::_resize_decoded_image(core::CodecImage::open(image_bytes), target_width, target_height,
                                       preserve_aspect_ratio);
}


// --- Structured caption text -------------------------------------------------

namespace detail {

// The pattern's lazy body ends at the first fence after the opening one, and
// its optional tag and line feeds never hold a backtick, so the leftmost
// match, when there is one, starts at the first fence: no backtracking needed.
std::optional<std::string_view> find_fenced_block_body(std::string_view text) {
  std::size_t open = text.find(FENCE);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t body = open + FENCE.size();
  if (text.compare(body, 4, "yaml") == 0 || text.compare(body, 4, "json") == 0) body += 4;
  if (body < text.size() && text[body] == '\n') ++body;
  std::size_t close = text.find(FENCE, body);
  if (close == std::string_view::npos) return std::nullopt;
  std::size_t end = close > body && text[close - 1] == '\n' ? close - 1 : close;
  return text.substr(body, end - body);
}

}  // namespace detail

core::Mapping convert_into_structured_caption(std::string_view text) {
  try {
    // Replies with Windows line ends still have their fence and tag line cut.
    const std::string lines = core::normalize_line_breaks(text);
    std::optional<std::string_view> body = detail::find_fenced_block_body(lines);
    core::Value loaded = safe_load_yaml(body ? *body : std::string_view(lines));
    if (loaded.is_mapping()) return std::move(loaded.as_mapping());
    return core::Mapping{};
  } catch (const YAMLError& e) {
    logger()->error("Failed to convert structured text to dictionary: %s", e.message());
    return core::Mapping{};
  }
}

// --- Deprecated image aliases ------------------------------------------------

namespace image_utils {
namespace {

core::DeprecationInfo deprecation(std::string details) {
  return core::DeprecationInfo{
      .deprecated_in = "0.3.36", .removed_in = "0.4.0", .current_version = "0.3.36", .details = std::move(details)};
}

}  // namespace

// Each wrapper is function-local so that no alias depends on static
// initialisation order.
std::optional<core::Bytes> get_image_from_base64(const core::Value& image_source) {
  static const auto alias =
      core::deprecated(deprecation("Use get_media_from_base64 from quor_multimodal.utils.media_utils instead."),
                       "get_image_from_base64", [](const core::Value& source) { return utils::get_media_from_base64(source); });
  return alias(image_source);
}

core::Task<MediaBinary> get_image_binary(core::Value image_source) {
  static const auto alias =
      core::deprecated(deprecation("Use get_media_binary from quor_multimodal.utils.media_utils instead."),
                       "get_image_binary", [](core::Value source) { return utils::get_media_binary(std::move(source)); });
  return alias(std::move(image_source));
}

std::optional<MediaBinary> _get_image_from_binary_or_base64(const core::Value& image_source) {
  static const auto alias = core::deprecated(
      deprecation("Use _get_media_from_binary_or_base64 from quor_multimodal.utils.media_utils instead."),
      "_get_image_from_binary_or_base64",
      [](const core::Value& source) { return utils::detail::_get_media_from_binary_or_base64(source); });
  return alias(image_source);
}

core::Task<std::optional<MediaBinary>> _get_image_from_external_source(core::Value image_source) {
  static const auto alias = core::deprecated(
      deprecation("Use _get_media_from_external_source from quor_multimodal.utils.media_utils instead."),
      "_get_image_from_external_source",
      [](core::Value source) { return utils::detail::_get_media_from_external_source(std::move(source)); });
  return alias(std::move(image_source));
}

bool is_valid_binary_data(const core::Bytes& image_binary_data, const MimeAllowList& allowed_mime_types) {
  static const auto alias = core::deprecated(
      deprecation("Use is_valid_binary_data from quor_multimodal.utils.media_utils instead."), "is_valid_binary_data",
      [](const core::Bytes& data, const MimeAllowList& allowed) { return utils::is_valid_binary_data(data, allowed); });
  return alias(image_binary_data, allowed_mime_types);
}

std::vector<std::string> get_unique_non_empty_strings(const std::optional<std::vector<std::string>>& texts) {
  static const auto alias = core::deprecated(
      deprecation("Use get_unique_non_empty_strings from quor_multimodal.utils.media_utils instead."),
      "get_unique_non_empty_strings",
      [](const std::optional<std::vector<std::string>>& items) { return utils::get_unique_non_empty_strings(items); });
  return alias(texts);
}

std::string combine_strings(const std::optional<std::vector<std::string>>& texts) {
  static const auto alias = core::deprecated(
      deprecation("Use combine_strings from quor_multimodal.utils.media_utils instead."), "combine_strings",
      [](const std::optional<std::vector<std::string>>& items) { return utils::combine_strings(items); });
  return alias(texts);
}

}  // namespace image_utils
}  // namespace quor::multimodal::utils
