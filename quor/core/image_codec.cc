#include "quor/core/image_codec.h"

#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {
namespace {

void ensure_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quor") != 0) throw core::RuntimeError("libvips could not be initialised");
  });
}

[[noreturn]] void throw_vips_error(std::string_view what) {
  const std::string reason = core::py_strip(vips_error_buffer());
  vips_error_clear();
  throw core::RuntimeError(reason.empty() ? std::string(what) : std::string(what) + ": " + reason);
}

std::shared_ptr<VipsImage> own(VipsImage* image) {
  return std::shared_ptr<VipsImage>(image, [](VipsImage* p) { g_object_unref(p); });
}

// "jpegload_buffer" -> "JPEG".
std::string format_of_loader(const char* loader) {
  std::string name = loader != nullptr ? loader : "";
  name = name.substr(0, name.find("load"));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

const char* suffix_of_format(std::string_view format) {
  std::string upper(format);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  static constexpr std::pair<std::string_view, const char*> kSuffixes[] = {
      {"PNG", ".png"},   {"JPEG", ".jpg"},  {"JPG", ".jpg"},   {"WEBP", ".webp"},
      {"GIF", ".gif"},   {"TIFF", ".tif"},  {"HEIF", ".heic"}, {"AVIF", ".avif"},
  };
  for (const auto& [name, suffix] : kSuffixes)
    if (name == upper) return suffix;
  return nullptr;
}

}  // namespace

CodecImage::CodecImage(std::shared_ptr<VipsImage> image, std::optional<core::Bytes> source, std::string format)
    : image_(std::move(image)), source_(std::move(source)), format_(std::move(format)) {}

CodecImage CodecImage::open(core::Bytes encoded) {
  ensure_vips();
  VipsImage* image = vips_image_new_from_buffer(encoded.data(), encoded.size(), "", nullptr);
  if (image == nullptr) throw_vips_error("The image could not be opened");
  auto owned = own(image);
  const char* loader = nullptr;
  if (vips_image_get_string(image, VIPS_META_LOADER, &loader) != 0) vips_error_clear();
  return CodecImage(std::move(owned), std::move(encoded), format_of_loader(loader));
}

CodecImage CodecImage::from_rgb(const std::uint8_t* pixels, int width, int height, std::size_t row_stride) {
  ensure_vips();
  if (width <= 0 || height <= 0) throw core::ValueError("an image needs a positive size");
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  VipsImage* image = vips_image_new_memory();
  vips_image_init_fields(image, width, height, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB,
                         1.0, 1.0);
  auto owned = own(image);
  if (vips_image_write_prepare(image) != 0) throw_vips_error("The image could not be built");
  for (int y = 0; y < height; ++y)
    std::memcpy(VIPS_IMAGE_ADDR(image, 0, y), pixels + static_cast<std::size_t>(y) * row_stride, row);
  return CodecImage(std::move(owned), std::nullopt, std::string());
}

int CodecImage::width() const noexcept { return vips_image_get_width(image_.get()); }
int CodecImage::height() const noexcept { return vips_image_get_height(image_.get()); }

CodecImage CodecImage::resized(int width, int height) const {
  VipsImage* out = nullptr;
  // thumbnail scales straight from the encoded bytes where it can (shrink on
  // load); "force" gives exactly the size asked for, and no_rotate keeps the
  // pixels as stored with the orientation tag untouched.
  int status = 0;
  if (source_) {
    status = vips_thumbnail_buffer(const_cast<std::uint8_t*>(source_->data()), source_->size(), &out, width,
                                   "height", height, "size", VIPS_SIZE_FORCE, "no_rotate", TRUE, nullptr);
  } else {
    status = vips_thumbnail_image(image_.get(), &out, width, "height", height, "size", VIPS_SIZE_FORCE,
                                  "no_rotate", TRUE, nullptr);
  }
  if (status != 0) throw_vips_error("The image could not be resized");
  return CodecImage(own(out), std::nullopt, format_);
}

core::Bytes CodecImage::encode(std::string_view format) const {
  const char* suffix = suffix_of_format(format);
  if (suffix == nullptr) throw core::ValueError("Unknown image format: " + std::string(format));
  void* buffer = nullptr;
  std::size_t size = 0;
  if (vips_image_write_to_buffer(image_.get(), suffix, &buffer, &size, nullptr) != 0)
    throw_vips_error("The image could not be encoded as " + std::string(format));
  core::Bytes out(buffer, size);
  g_free(buffer);
  return out;
}

}  // namespace quor::core
