// The library's image codec, on libvips: opens encoded images lazily (the
// header is read at once, the pixels only when needed), builds images from
// RGB pixels, scales with Lanczos resampling and encodes into named formats.
// An instance is immutable and may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/bytes.h"

struct _VipsImage;

namespace quor::core {

class CodecImage {
 public:
  // Reads the header of `encoded` (shared, not copied). RuntimeError, with
  // libvips' reason, when the bytes are no image it can load.
  static CodecImage open(core::Bytes encoded);
  // Copies `height` rows of `width` RGB pixels (8 bits per channel), each row
  // starting `row_stride` bytes after the previous one.
  static CodecImage from_rgb(const std::uint8_t* pixels, int width, int height, std::size_t row_stride);

  int width() const noexcept;
  int height() const noexcept;
  // The loader's format name ("PNG", "JPEG", "WEBP", ...); empty for an image
  // built in memory.
  const std::string& format() const noexcept { return format_; }

  // Exactly width x height, Lanczos-scaled, as stored (orientation tags are
  // kept, not applied). RuntimeError from libvips, e.g. for a size below 1.
  CodecImage resized(int width, int height) const;

  // Encodes into `format` ("PNG", "JPEG", "WEBP", "GIF", "TIFF", "HEIF",
  // "AVIF"; any letter case) with the encoder's defaults. ValueError for a
  // format the codec does not know; RuntimeError when encoding fails.
  core::Bytes encode(std::string_view format) const;

 private:
  CodecImage(std::shared_ptr<_VipsImage> image, std::optional<core::Bytes> source, std::string format);

  std::shared_ptr<_VipsImage> image_;
  std::optional<core::Bytes> source_;  // the encoded bytes, while the image is unchanged
  std::string format_;
};

}  // namespace quor::core
