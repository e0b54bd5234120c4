#include "quor/multimodal/utils/image_utils.h"

// exiv2 0.27 hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/mime.h"
#include "quor/multimodal/utils/safe_yaml.h"
#include "quor/testing/log_capture.h"
#include "quor/core/logging.h"
#include "quor/core/regex.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::utils {
namespace {

using core::Bytes;

constexpr const char* kLogger = "quor_multimodal.utils.image_utils";

std::pair<int, int> size_of(const Bytes& encoded) {
  const core::CodecImage image = core::CodecImage::open(encoded);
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
  const core::CodecImage img = core::CodecImage::from_rgb(pixels.data(), 4, 2, 4 * 3);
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
  EXPECT_THROW(detail::_resize_decoded_image(core::CodecImage::open(wide), 5000, 10001, false), core::ValueError);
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

namespace quor::multimodal::utils {
namespace {

constexpr const char* LOGGER = "quor_multimodal.utils.image_utils";
constexpr const char* FENCE_PATTERN = "```(?:yaml|json)?\n?([\\s\\S]*?)\n?```";

struct CaptionCase {
  const char* name;
  std::string text;
  core::Json expected;
  std::size_t error_lines;
};

TEST(ConvertIntoStructuredCaption, ReadsTheFirstBlockOrTheWholeText) {
  const std::vector<CaptionCase> cases = {
      {"bare yaml", "key: value", core::Json::parse(R"({"key": "value"})"), 0},
      {"json block", "```json\n{\"a\": 1, \"b\": [\"x\"]}\n```", core::Json::parse(R"({"a": 1, "b": ["x"]})"), 0},
      {"yaml block in prose", "Here it is:\n```yaml\nimage_type: Document\n```\nDone.",
       core::Json::parse(R"({"image_type": "Document"})"), 0},
      {"only the first block, even when it fails", "```yaml\na: [1, 2\n```\n```yaml\nb: 2\n```", core::Json::object(), 1},
      {"first of two good blocks", "```\na: 1\n```\n```\nb: 2\n```", core::Json::parse(R"({"a": 1})"), 0},
      {"empty block", "```\n```", core::Json::object(), 0},
      {"yaml list", "- a\n- b", core::Json::object(), 0},
      {"plain sentence", "The image shows a cat.", core::Json::object(), 0},
      {"unbalanced flow", "a: [1, 2", core::Json::object(), 1},
      {"upper-case tag stays in the body", "```JSON\nk: v\n```", core::Json::object(), 1},
      {"one-line block", "```json{\"a\": 1}```", core::Json::parse(R"({"a": 1})"), 0},
      {"unclosed fence: whole text", "```yaml\nk: v", core::Json::object(), 1},
      {"bare json", "{\"image_type\": \"Document\"}", core::Json::parse(R"({"image_type": "Document"})"), 0},
      {"tag that can build objects", "!!python/object:os.system {}", core::Json::object(), 1},
  };
  for (const CaptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs(LOGGER);
    EXPECT_EQ(core::Value(convert_into_structured_caption(c.text)).to_json(), c.expected);
    ASSERT_EQ(logs.size(), c.error_lines);
    if (c.error_lines) {
      EXPECT_EQ(logs.records()[0].level, core::ERROR);
      EXPECT_TRUE(logs.texts()[0].starts_with("Failed to convert structured text to dictionary: ")) << logs.texts()[0];
    }
  }
}

// Windows line ends (CRLF) and old Mac ones (a lone CR) break lines as LF
// does: in the fence's tag line, before the closing fence and in the YAML.
TEST(ConvertIntoStructuredCaption, CrlfAndLoneCrAreLineBreaks) {
  const core::Json document = core::Json::parse(R"({"image_type": "Document", "k": 1})");
  for (const std::string eol : {"\r\n", "\r"}) {
    SCOPED_TRACE(::testing::PrintToString(eol));
    const std::string texts[] = {
        "```yaml" + eol + "image_type: Document" + eol + "k: 1" + eol + "```",
        "```json" + eol + R"({"image_type": "Document", "k": 1})" + eol + "```",
        "Here:" + eol + "```" + eol + "image_type: Document" + eol + "k: 1" + eol + "```" + eol + "Done.",
        "image_type: Document" + eol + "k: 1" + eol,
    };
    for (const std::string& text : texts) {
      testing::LogCapture logs(LOGGER);
      EXPECT_EQ(core::Value(convert_into_structured_caption(text)).to_json(), document)
          << ::testing::PrintToString(text);
      EXPECT_EQ(logs.size(), 0u);
    }
    EXPECT_EQ(safe_load_yaml("a: |" + eol + "  one" + eol + "  two" + eol), core::Value(core::Mapping{{"a", "one\ntwo\n"}}));
  }
}

TEST(ConvertIntoStructuredCaption, HostileDocumentsGiveEmptyAndOneErrorLine) {
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  const std::string deep = "```yaml\nk: " + std::string(5000, '[') + "\n```";
  for (const std::string& text : {bomb, deep}) {
    testing::LogCapture logs(LOGGER);
    EXPECT_TRUE(convert_into_structured_caption(text).empty());
    ASSERT_EQ(logs.count(core::ERROR), 1u);
    EXPECT_EQ(logs.size(), 1u);
  }
}

std::optional<std::string> regex_body(const core::Regex& re, std::string_view text) {
  auto m = re.search(text);
  if (!m) return std::nullopt;
  return std::string(m->group(1));
}

std::optional<std::string> hand_body(std::string_view text) {
  auto body = detail::find_fenced_block_body(text);
  if (!body) return std::nullopt;
  return std::string(*body);
}

TEST(FindFencedBlockBody, AgreesWithThePattern) {
  const core::Regex re(FENCE_PATTERN);
  const std::vector<std::string> table = {
      "", "```", "``````", "```\n```", "```\n\n```", "```yaml\n\nx\n\n```", "````json\nx\n````", "```jsonx```",
      "``` yaml\nx```", "```yamljson\nx\n```", "a```b```c```d```", "```\n", "```yaml", "```yaml```",
      "```json\n```", "```\n\n", "``\n```x```", "x\n```\ny\n```\n```z```",
  };
  for (const std::string& text : table) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hand_body(text), regex_body(re, text));
  }
  // Random texts over the alphabet that matters: backticks, tags, line feeds.
  const std::vector<std::string> pieces = {"`", "``", "```", "yaml", "json", "yml", "\n", "\n\n", "x", " ", "{"};
  std::mt19937 rng(20251227);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int n = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(hand_body(text), regex_body(re, text)) << "text: " << ::testing::PrintToString(text);
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TEST(ImageAliases, ForwardAndWarnAtEveryCall) {
  testing::WarningCapture warnings;
  const std::vector<std::string> texts = {" a ", "b", "a", ""};
  EXPECT_EQ(image_utils::combine_strings(texts), combine_strings(texts));
  EXPECT_EQ(image_utils::combine_strings(texts), combine_strings(texts));
  EXPECT_EQ(image_utils::get_unique_non_empty_strings(texts), get_unique_non_empty_strings(texts));
  const core::Bytes png = testing::make_png(4, 4);
  EXPECT_TRUE(image_utils::is_valid_binary_data(png));
  EXPECT_FALSE(image_utils::is_valid_binary_data(png, std::vector<std::string>{"audio/"}));
  EXPECT_FALSE(image_utils::get_image_from_base64(core::Value("not base64!")));
  auto direct = image_utils::_get_image_from_binary_or_base64(core::Value(png));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->media, png);
  EXPECT_FALSE(direct->file_name);

  const std::vector<std::string> expected_details = {
      "Use combine_strings from quor_multimodal.utils.media_utils instead.",
      "Use combine_strings from quor_multimodal.utils.media_utils instead.",
      "Use get_unique_non_empty_strings from quor_multimodal.utils.media_utils instead.",
      "Use is_valid_binary_data from quor_multimodal.utils.media_utils instead.",
      "Use is_valid_binary_data from quor_multimodal.utils.media_utils instead.",
      "Use get_media_from_base64 from quor_multimodal.utils.media_utils instead.",
      "Use _get_media_from_binary_or_base64 from quor_multimodal.utils.media_utils instead.",
  };
  const auto messages = warnings.messages();
  ASSERT_EQ(messages.size(), expected_details.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].category, core::WarningCategory::DeprecationWarning);
    EXPECT_TRUE(messages[i].text.ends_with(expected_details[i])) << messages[i].text;
    EXPECT_NE(messages[i].text.find("0.3.36"), std::string::npos);
    EXPECT_NE(messages[i].text.find("0.4.0"), std::string::npos);
  }
}

TEST(ImageAliases, AsyncAliasesAdmitVideoAndPassErrorsOn) {
  core::TempDir dir;
  const std::string path = dir.path() + "/clip.mp4";
  const core::Bytes video = testing::make_video_mp4(0.5);
  core::write_file(path, video);

  testing::WarningCapture warnings;
  MediaBinary loaded = core::syncify(image_utils::get_image_binary(core::Value(path)));
  EXPECT_EQ(loaded.media, video);
  EXPECT_EQ(loaded.file_name, "clip.mp4");
  auto external = core::syncify(image_utils::_get_image_from_external_source(core::Value(path)));
  ASSERT_TRUE(external);
  EXPECT_EQ(external->file_name, "clip.mp4");
  EXPECT_THROW(core::syncify(image_utils::get_image_binary(core::Value(dir.path() + "/missing.png"))),
               core::ValueError);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(warnings.texts()[0].ends_with("Use get_media_binary from quor_multimodal.utils.media_utils instead."));
  EXPECT_TRUE(warnings.texts()[1].ends_with(
      "Use _get_media_from_external_source from quor_multimodal.utils.media_utils instead."));
}

#pragma GCC diagnostic pop

}  // namespace
}  // namespace quor::multimodal::utils
