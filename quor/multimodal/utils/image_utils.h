// Image helpers: scaling images up to a minimum size.
#pragma once

#include <cstdint>

#include "quor/core/bytes.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/utils/image_codec.h"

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
core::Bytes _resize_decoded_image(const CodecImage& img, int target_width, int target_height,
                                  bool preserve_aspect_ratio = true);

}  // namespace detail
}  // namespace quor::multimodal::utils
