// Image helpers: scaling images up to a minimum size, structured caption
// text parsing and the deprecated aliases of the old image-only source API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/core/image_codec.h"
#include "quor/multimodal/utils/media_utils.h"

namespace quor::multimodal::utils {

// --- Resizing -------------------------------------------------------------
// Synchronous: decoding, scaling and encoding run on the calling thread.
// Codec failures propagate as RuntimeError (ValueError for a format the
// encoder does not know); targets are not validated, and a size below 1
// fails in the codec.

// The most pixels a resize may produce; asking for more is a ValueError
// raised from the header, before any pixel is decoded.
inline constexpr std::int64_t MAX_RESIZED_IMAGE_PIXELS = 50'000'000;

// The attachment itself when its image is at least target_width x
// target_height (read from the header alone); otherwise a warning and a new
// attachment (same file name and metadata) holding the image scaled by
// detail::_resize_decoded_image.
inference::AttachmentPtr resize_attachment(const inference::AttachmentPtr& attachment, int target_width,
                                           int target_height, bool preserve_aspect_ratio = true);

// The encoded image scaled by detail::_resize_decoded_image, larger or not.
core::Bytes resize_image(const core::Bytes& image_bytes, int target_width, int target_height,
                         bool preserve_aspect_ratio = true);

namespace detail {

// Scales `img` and encodes it in its source format (JPEG when it has none).
// Keeping the aspect ratio, the scale factor s = max(tw / w, th / h) in
// double precision gives exactly (ceil(w * s), ceil(h * s)), covering the
// target; otherwise exactly target_width x target_height.
core::Bytes _resize_decoded_image(const core::CodecImage& img, int target_width, int target_height,
                                  bool preserve_aspect_ratio = true);

}  // namespace detail

// --- Structured caption text -------------------------------------------------

// The mapping a model's structured caption answer holds: the body of its first
// fenced block (three backticks, an optional "yaml" or "json" tag, the body,
// three backticks; one line feed after the opening and one before the closing
// fence left out) or, without a closed block, the whole text, read by a safe
// YAML load (JSON reads as YAML). Anything but a mapping gives an empty
// mapping; a YAML error (syntax or a limit of safe_load_yaml) is logged at
// error level and gives an empty mapping too. CRLF and a lone CR count as
// line feeds throughout. Never raises for text.
core::Mapping convert_into_structured_caption(std::string_view text);

namespace detail {
// The body of the first fenced block, or absent when no block closes: the
// leftmost match of "```(?:yaml|json)?\n?([\s\S]*?)\n?```", found by hand.
std::optional<std::string_view> find_fenced_block_body(std::string_view text);
}  // namespace detail

// --- Deprecated image aliases ------------------------------------------------

// Each forwards to the media function of the same role in media_utils with
// the source alone (so the default image-and-video allow-list applies) and
// emits a DeprecationWarning at every call.
namespace image_utils {

[[deprecated("Use get_media_from_base64 from quor_multimodal.utils.media_utils instead.")]]
std::optional<core::Bytes> get_image_from_base64(const core::Value& image_source);

[[deprecated("Use get_media_binary from quor_multimodal.utils.media_utils instead.")]]
core::Task<MediaBinary> get_image_binary(core::Value image_source);

[[deprecated("Use _get_media_from_binary_or_base64 from quor_multimodal.utils.media_utils instead.")]]
std::optional<MediaBinary> _get_image_from_binary_or_base64(const core::Value& image_source);

[[deprecated("Use _get_media_from_external_source from quor_multimodal.utils.media_utils instead.")]]
core::Task<std::optional<MediaBinary>> _get_image_from_external_source(core::Value image_source);

[[deprecated("Use is_valid_binary_data from quor_multimodal.utils.media_utils instead.")]]
bool is_valid_binary_data(const core::Bytes& image_binary_data,
                          const MimeAllowList& allowed_mime_types = std::nullopt);

[[deprecated("Use get_unique_non_empty_strings from quor_multimodal.utils.media_utils instead.")]]
std::vector<std::string> get_unique_non_empty_strings(const std::optional<std::vector<std::string>>& texts);

[[deprecated("Use combine_strings from quor_multimodal.utils.media_utils instead.")]]
std::string combine_strings(const std::optional<std::vector<std::string>>& texts);

}  // namespace image_utils
}  // namespace quor::multimodal::utils
