#include "quor/multimodal/utils/image_utils.h"

// exiv2 0.27 hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/mime.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::utils {
namespace {

using core::Bytes;

constexpr const char* kLogger = "quor_multimodal.utils.image_utils";

std::pair<int, int> size_of(const Bytes& encoded) {
  const CodecImage image = CodecImage::open(encoded);
  return {image.width(), image.height()};
}

Bytes with_orientation(const Bytes& jpeg, int orientation) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
  image->readMetadata();
  image->exifData()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
  return Bytes(buffer.pData_, static_cast<std::size_t>(buffer.size_));
}

long orientation_of(const Bytes& jpeg) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
  image->readMetadata();
  const auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  return it == image->exifData().end() ? -1 : it->toLong();
}

TEST(ResizeImage, CoversTheTargetWithExactCeilings) {
  struct Case {
    int w, h, tw, th;
    bool keep;
    int want_w, want_h;
  };
  const Case cases[] = {
      {64, 128, 128, 128, true, 128, 256},
      {120, 200, 128, 128, true, 128, 214},    // ceil(213.33...)
      {7, 7, 29, 29, true, 30, 30},            // 7 * (29 / 7) is 29.000000000000004
      {1000, 10, 128, 128, true, 12800, 128},  // the long side grows by the same factor
      {400, 300, 128, 128, true, 171, 128},    // larger than the target: shrinks to cover it
      {300, 50, 128, 128, false, 128, 128},    // exact size, the width shrinks
      {128, 128, 128, 128, true, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th);
    const Bytes png = resize_image(testing::make_png(c.w, c.h), c.tw, c.th, c.keep);
    EXPECT_EQ(size_of(png), std::make_pair(c.want_w, c.want_h));
    EXPECT_EQ(core::detect_mime_type(png), "image/png");
  }
  EXPECT_EQ(core::detect_mime_type(resize_image(testing::make_jpeg(40, 30), 64, 64)), "image/jpeg");
}

TEST(ResizeImage, AnImageMadeInMemoryGoesToJpeg) {
  std::vector<std::uint8_t> pixels(4 * 2 * 3, 200);
  const CodecImage img = CodecImage::from_rgb(pixels.data(), 4, 2, 4 * 3);
  const Bytes out = detail::_resize_decoded_image(img, 8, 8);
  EXPECT_EQ(core::detect_mime_type(out), "image/jpeg");
  EXPECT_EQ(size_of(out), std::make_pair(16, 8));
}

TEST(ResizeImage, KeepsThePixelsAsStoredAndTheOrientationTag) {
  const Bytes rotated = with_orientation(testing::make_jpeg(60, 80), 6);
  ASSERT_EQ(orientation_of(rotated), 6);
  const Bytes out = resize_image(rotated, 120, 120);
  EXPECT_EQ(size_of(out), std::make_pair(120, 160));
  EXPECT_EQ(orientation_of(out), 6);
}

TEST(ResizeImage, RefusesOutputsAboveTheCapFromTheHeader) {
  // The pixel data is a token: a decode would fail, so the refusal comes first.
  const Bytes wide = testing::make_header_only_png(100000, 1);
  try {
    resize_image(wide, 1024, 1024);
    ADD_FAILURE() << "no error";
  } catch (const core::ValueError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("100000x1"), std::string::npos) << message;
    EXPECT_NE(message.find("1024x1024"), std::string::npos) << message;
    EXPECT_NE(message.find("50000000"), std::string::npos) << message;
  }
  // One pixel over the cap, with the aspect ratio given up.
  EXPECT_THROW(detail::_resize_decoded_image(CodecImage::open(wide), 5000, 10001, false), core::ValueError);
}

TEST(ResizeImage, CodecErrorsReachTheCaller) {
  EXPECT_THROW(resize_image(Bytes(std::string("not an image")), 10, 10), core::RuntimeError);
  EXPECT_THROW(resize_image(testing::make_png(4, 4), 0, 0, false), core::RuntimeError);
}

TEST(ResizeAttachment, ReturnsTheSameAttachmentWhenLargeEnough) {
  auto attachment = inference::Attachment::from_bytes(testing::make_png(128, 128), "cat.png");
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(resize_attachment(attachment, 128, 128), attachment);
  EXPECT_EQ(resize_attachment(attachment, 0, 0), attachment);
  // Large enough by its header alone: the pixels are never decoded.
  auto wide = inference::Attachment::from_bytes(testing::make_header_only_png(4000, 3000));
  EXPECT_EQ(resize_attachment(wide, 1024, 1024), wide);
  EXPECT_EQ(logs.size(), 0u);
}

TEST(ResizeAttachment, ScalesASmallImageAndWarns) {
  auto attachment = inference::Attachment::from_bytes(testing::make_jpeg(127, 500), "photo.bin",
                                                      core::Mapping{{"source", "camera"}});
  testing::LogCapture logs(kLogger);
  const inference::AttachmentPtr out = resize_attachment(attachment, 128, 128);
  ASSERT_NE(out, attachment);
  EXPECT_EQ(logs.texts_at(core::WARNING),
            std::vector<std::string>{"Image too small (127x500), resizing to at least 128x128."});
  EXPECT_EQ(size_of(out->data), std::make_pair(128, 504));
  EXPECT_EQ(out->filename, "photo.bin");
  EXPECT_EQ(out->metadata, (core::Mapping{{"source", "camera"}}));
  EXPECT_EQ(out->mime_type, "image/jpeg");

  // Without the aspect ratio the result is exactly the target, whatever the message says.
  auto flat = inference::Attachment::from_bytes(testing::make_png(300, 50));
  EXPECT_EQ(size_of(resize_attachment(flat, 128, 128, false)->data), std::make_pair(128, 128));
}

}  // namespace
}  // namespace quor::multimodal::utils
#pragma GCC diagnostic pop
