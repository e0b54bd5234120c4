#include "quor/multimodal/modality_converter/video_to_text/video_to_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/media.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/class_descriptor.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::modality_converter::video_to_text {
namespace {

using inference::Attachment;
using inference::AttachmentPtr;
using media_toolkit::ClassDescriptor;
using media_toolkit::MediaValue;
using schema::TextResult;

// A transform that appends its "tag" to the file name of a new attachment, or
// answers a list ("mode" "list") or fails ("mode" "raise"). It records what it
// was given.
class TaggingTransform : public virtual media_toolkit::MediaToolkit {
 public:
  explicit TaggingTransform(core::Options options)
      : MediaToolkit(descriptor()), tag(options.get("tag", "t").as_str()), mode(options.get("mode", "one").as_str()) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = media_toolkit::describe_class<TaggingTransform>("tests.video", "TaggingTransform");
    return d;
  }

  std::string tag;
  std::string mode;
  std::vector<AttachmentPtr> seen;

 protected:
  core::Task<MediaValue> _process(MediaValue input, core::Options) override {
    AttachmentPtr in = std::get<AttachmentPtr>(input);
    seen.push_back(in);
    if (mode == "raise") throw core::RuntimeError("transform failed");
    auto out = std::make_shared<Attachment>(*in);
    out->filename += "+" + tag;
    if (mode == "list") co_return std::vector<AttachmentPtr>{out, out};
    co_return out;
  }
};

std::shared_ptr<TaggingTransform> transform(std::string tag, std::string mode = "one") {
  return std::make_shared<TaggingTransform>(core::Options{{"tag", tag}, {"mode", mode}});
}

// Records what reaches the hook and answers a fixed result.
class RecordingVideoToText : public BaseVideoToText {
 public:
  explicit RecordingVideoToText(std::optional<TransformList> transform = std::nullopt)
      : BaseVideoToText(std::move(transform)) {}

  std::vector<std::pair<core::Value, core::Options>> calls;

 protected:
  core::Task<TextResult> _convert(core::Value source, core::Options options) override {
    calls.emplace_back(source, options);
    co_return TextResult{.result = "done", .tag = "probe", .metadata = core::Value()};
  }
};

class BaseVideoToTextTest : public ::testing::Test {
 protected:
  TextResult convert(BaseVideoToText& converter, core::Value source, core::Options options = {}) {
    return core::syncify(converter.convert(std::move(source), std::move(options)));
  }
  testing::LogCapture logs{"RecordingVideoToText"};
};

TEST_F(BaseVideoToTextTest, SourcesThatAreNeitherTextNorBytesAreATypeErrorBeforeAnyLog) {
  RecordingVideoToText converter;
  const std::vector<core::Value> sources = {
      inference::attachment_value(Attachment::from_bytes(testing::make_video_mp4(0.5))), core::Value(), core::Value(3),
      core::Value(core::List{core::Value("a.mp4")})};
  for (const core::Value& source : sources) {
    SCOPED_TRACE(source.type_name());
    try {
      convert(converter, source);
      ADD_FAILURE() << "no error";
    } catch (const core::TypeError& e) {
      EXPECT_STREQ(e.what(), "The `source` must be of type `str` or `bytes`.");
    }
  }
  EXPECT_EQ(logs.size(), 0u);
  EXPECT_TRUE(converter.calls.empty());
}

TEST_F(BaseVideoToTextTest, EmptyAndBlankSourcesAreInvalidInputNamingTheirKind) {
  RecordingVideoToText converter;
  const std::vector<std::pair<core::Value, std::string>> cases = {
      {core::Value(core::Bytes()), "bytes"},
      {core::Value(""), "string"},
      {core::Value(" \t\r\n "), "string"},
      {core::Value("\u3000\u2003"), "string"},  // Unicode white space
  };
  for (const auto& [source, kind] : cases) {
    SCOPED_TRACE(kind + ": " + core::py_repr(source));
    try {
      convert(converter, source);
      ADD_FAILURE() << "no error";
    } catch (const exceptions::MediaInputInvalidError& e) {
      EXPECT_STREQ(e.what(),
                   "No media could be loaded from the supplied input. Provide nonempty video bytes or a nonempty file "
                   "path, URL, or base64 string.");
      EXPECT_EQ(e.debug_info.at("operation"), core::Value("modality_converter.convert"));
      EXPECT_EQ(e.debug_info.at("stage"), core::Value("validate"));
      EXPECT_EQ(e.debug_info.at("modality"), core::Value("video"));
      EXPECT_EQ(e.debug_info.at("source_kind"), core::Value(kind));
    }
  }
  EXPECT_EQ(logs.size(), 0u);
}

TEST_F(BaseVideoToTextTest, BytesThatAreNoVideoAreUnsupportedWithTheDetectedType) {
  auto never = transform("never");
  RecordingVideoToText converter{TransformList{never}};
  const std::vector<std::pair<core::Bytes, std::string>> cases = {
      {testing::make_png(4, 4), "image/png"},
      {testing::make_wav(0.2), "audio/x-wav"},
      {core::Bytes(std::string(64, ' ')), "text/plain"},  // blank bytes are not empty
      {core::Bytes(std::string("\x00\x9f\x13\x88\xfe\x01\x7f\x80\x00\x42", 10)), "application/octet-stream"},
  };
  for (const auto& [bytes, mime] : cases) {
    SCOPED_TRACE(mime);
    try {
      convert(converter, core::Value(bytes));
      ADD_FAILURE() << "no error";
    } catch (const exceptions::MediaInputUnsupportedError& e) {
      EXPECT_EQ(e.supported_mime_types(), std::vector<std::string>{"video/*"});
      EXPECT_EQ(std::string(e.what()),
                "The input is valid, but this operation does not support media type (MIME type " + mime +
                    "). Use one of these media types: video/*.");
      EXPECT_EQ(e.debug_info.at("source_kind"), core::Value("bytes"));
      EXPECT_EQ(e.debug_info.at("stage"), core::Value("validate"));
    }
  }
  EXPECT_TRUE(converter.calls.empty());
  EXPECT_TRUE(never->seen.empty());
}

TEST_F(BaseVideoToTextTest, VideoBytesReachTheHookAsOneAttachmentWithTheOptionsUnchanged) {
  const std::vector<std::pair<core::Bytes, std::string>> videos = {{testing::make_video_mp4(0.5), "video/mp4"},
                                                                   {testing::make_video_webm(0.5), "video/webm"}};
  for (const auto& [bytes, mime] : videos) {
    SCOPED_TRACE(mime);
    for (const std::optional<TransformList>& none : {std::optional<TransformList>(), std::optional(TransformList{})}) {
      RecordingVideoToText converter{none};
      logs.clear();
      const core::Options options{{"language", "English"}, {"only_the_subclass_knows", core::Value(7)}};
      TextResult result = convert(converter, core::Value(bytes), options);
      EXPECT_EQ(result.tag, "probe");
      ASSERT_EQ(converter.calls.size(), 1u);
      AttachmentPtr attachment = inference::as_attachment(converter.calls[0].first);
      ASSERT_NE(attachment, nullptr);
      EXPECT_EQ(attachment->data, bytes);
      EXPECT_EQ(attachment->mime_type, mime);
      EXPECT_EQ(converter.calls[0].second, options);
      EXPECT_EQ(logs.texts(), (std::vector<std::string>{
                                  "Starting video-to-text conversion. source_type=bytes, source='<bytes len=" +
                                      std::to_string(bytes.size()) + ">'",
                                  "Converted bytes source to Attachment.",
                                  "Delegating to _convert for video-to-text processing.",
                                  "Video-to-text conversion completed. result_tag='probe'"}));
    }
  }
}

TEST_F(BaseVideoToTextTest, TransformsRunInOrderOnByteSourcesOnly) {
  auto first = transform("first");
  auto second = transform("second");
  RecordingVideoToText converter{TransformList{first, second}};
  convert(converter, core::Value(testing::make_video_mp4(0.5)));
  ASSERT_EQ(first->seen.size(), 1u);
  ASSERT_EQ(second->seen.size(), 1u);
  EXPECT_EQ(second->seen[0]->filename, first->seen[0]->filename + "+first");
  AttachmentPtr final_attachment = inference::as_attachment(converter.calls.at(0).first);
  ASSERT_NE(final_attachment, nullptr);
  EXPECT_EQ(final_attachment->filename, first->seen[0]->filename + "+first+second");
  const std::vector<std::string> texts = logs.texts();
  const std::vector<std::string> transform_lines(texts.begin() + 2, texts.begin() + 6);
  EXPECT_EQ(transform_lines, (std::vector<std::string>{"Applying transform processor: TaggingTransform",
                                                       "Transform processor 'TaggingTransform' completed.",
                                                       "Applying transform processor: TaggingTransform",
                                                       "Transform processor 'TaggingTransform' completed."}));

  // A text source is the hook's business: nothing is loaded or transformed here.
  const std::string path = "/videos/" + std::string(80, 'v') + ".mp4";
  logs.clear();
  convert(converter, core::Value(path));
  EXPECT_EQ(converter.calls.at(1).first, core::Value(path));
  EXPECT_EQ(first->seen.size(), 1u);
  EXPECT_EQ(logs.texts().at(0),
            "Starting video-to-text conversion. source_type=str, source='" + path.substr(0, 50) + "'");
}

TEST_F(BaseVideoToTextTest, TheStartLineNeverShowsSecretsOfAUrl) {
  RecordingVideoToText converter;
  convert(converter, core::Value("https://user:hunter2@example.com/v.mp4?X-Amz-Signature=abc"));
  const std::string line = logs.texts().at(0);
  EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  EXPECT_NE(line.find("example.com"), std::string::npos) << line;
}

TEST_F(BaseVideoToTextTest, ATransformThatDoesNotAnswerOneAttachmentOrFailsStopsTheCall) {
  auto fanning = transform("fan", "list");
  RecordingVideoToText converter{TransformList{fanning, transform("next")}};
  try {
    convert(converter, core::Value(testing::make_video_mp4(0.5)));
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaOperationConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "Video captioning requires transform processors that return one attachment. Transform processor "
                 "TaggingTransform returned list instead of Attachment. Use processors that return one attachment per "
                 "video.");
    EXPECT_EQ(e.debug_info.at("source_kind"), core::Value("bytes"));
  }
  EXPECT_TRUE(converter.calls.empty());

  RecordingVideoToText failing{TransformList{transform("x", "raise")}};
  EXPECT_THROW(
      {
        try {
          convert(failing, core::Value(testing::make_video_mp4(0.5)));
        } catch (const core::RuntimeError& e) {
          EXPECT_STREQ(e.what(), "transform failed");
          throw;
        }
      },
      core::RuntimeError);
}

TEST(BaseVideoToTextSourceKind, ClassifiesEveryValue) {
  const std::vector<std::pair<core::Value, std::string>> cases = {
      {core::Value(core::Bytes("x")), "bytes"},
      {core::Value("x"), "string"},
      {inference::attachment_value(Attachment::from_bytes(core::Bytes("x"))), "attachment"},
      {core::Value(), "other"},
      {core::Value(2), "other"},
      {core::Value(core::List{}), "other"},
  };
  for (const auto& [value, kind] : cases) EXPECT_EQ(BaseVideoToText::_source_kind(value), kind) << kind;
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text
