#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/inference/schema/attachment.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/output_formatter.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption {
namespace {

using schema::CaptionResult;
using schema::TextResult;

// Records what the template hands its hook and answers with `reply`.
class RecordingCaptioner : public BaseImageToCaption {
 public:
  using BaseImageToCaption::BaseImageToCaption;

  std::string reply = R"({"captions": ["one", "two"]})";
  int calls = 0;
  std::optional<schema::Caption> caption_data;
  core::Options options;
  std::optional<std::string> filename;
  core::Bytes image;

 protected:
  core::Task<std::string> _get_captions(core::Bytes image_binary, std::optional<std::string> file,
                                        schema::Caption data, core::Options opts) override {
    ++calls;
    image = std::move(image_binary);
    caption_data = std::move(data);
    options = std::move(opts);
    filename = std::move(file);
    co_return reply;
  }
};

// A formatter that breaks the contract: its metadata is a plain mapping.
class PlainMetadataFormatter : public output_formatter::BaseCaptionOutputFormatter {
 public:
  TextResult format(std::string_view result, const core::Options&) const override {
    return TextResult{.result = std::string(result), .tag = "captions", .metadata = core::Mapping{{"captions", ""}}};
  }
};

TextResult convert(BaseImageToCaption& captioner, core::Value source, core::Options options = {}) {
  return core::syncify(captioner.convert(std::move(source), std::move(options)));
}

const CaptionResult& caption_result(const TextResult& r) {
  auto record = r.metadata.as<CaptionResult>();
  if (!record) throw std::runtime_error("metadata is not a CaptionResult: " + r.metadata.type_name());
  return *record;
}

// A JPEG start followed by nothing the EXIF reader can parse: the read throws.
const core::Bytes kCorruptJpeg(std::string("\xff\xd8\xff\xe1\x40\x00" "Exif\0\0II*\0", 16));

TEST(BaseImageToCaption, WithoutOptionsTheHookAndTheResultCarryTheRecordsDefaults) {
  RecordingCaptioner captioner;
  EXPECT_EQ(captioner.formatter, BaseImageToCaption::DEFAULT_FORMATTER);
  const core::Bytes png = testing::make_png(8, 8);
  TextResult r = convert(captioner, png);
  EXPECT_EQ(r.result, "one\ntwo");
  EXPECT_EQ(r.tag, "captions");
  ASSERT_EQ(captioner.calls, 1);
  EXPECT_EQ(captioner.image, png);
  EXPECT_FALSE(captioner.filename);
  EXPECT_TRUE(captioner.options.empty());
  EXPECT_EQ(captioner.caption_data->model_dump(), schema::Caption{}.model_dump());

  const CaptionResult& meta = caption_result(r);
  EXPECT_EQ(meta.captions, core::Value(core::List{"one", "two"}));
  CaptionResult expected;
  expected.captions = meta.captions;
  EXPECT_EQ(meta.model_dump(), expected.model_dump());
}

TEST(BaseImageToCaption, OptionsReachTheRecordTheHookAndTheMergedMetadata) {
  RecordingCaptioner captioner;
  core::TempDir dir;
  const std::string path = dir.path() + "/photo.png";
  core::write_file(path, testing::make_png(8, 8));
  auto emitter = std::make_shared<inference::EventEmitter>();
  const core::Options options = {{"media_id", "m1"},
                                 {"event_emitter", inference::event_emitter_value(emitter)},
                                 {"use_metadata", true},
                                 {"formatter_kwargs", core::Mapping{}},
                                 {"text_one_liner", "Title"},
                                 {"text_context", "Body"},
                                 {"domain_knowledge", "Facts"},
                                 {"number_of_captions", 3},
                                 {"language", "English"},
                                 {"output_schema", "s"},
                                 {"schema_description", "d"}};
  TextResult r = convert(captioner, path, options);
  EXPECT_EQ(captioner.filename, "photo.png");
  EXPECT_EQ(captioner.options, options);
  EXPECT_EQ(captioner.caption_data->number_of_captions, 3);

  // Every caption field but the context comes from the record; the captions
  // stay the formatter's.
  const CaptionResult& meta = caption_result(r);
  core::Mapping want = captioner.caption_data->model_dump({.exclude = {"multimodal_context"}});
  want.set("multimodal_context", core::List{});
  want.set("captions", core::List{"one", "two"});
  core::Mapping got = meta.model_dump();
  for (const auto& [key, value] : want) EXPECT_EQ(got.at(key), value) << key;
  EXPECT_EQ(got.size(), want.size());
}

TEST(BaseImageToCaption, TheGpsPositionIsReadUnlessUseMetadataIsFalsy) {
  RecordingCaptioner captioner;
  const core::Bytes tagged = testing::make_gps_tagged_jpeg(16, 16);
  const core::Mapping position = caption_result(convert(captioner, tagged)).media_metadata;
  ASSERT_EQ(position.keys(), (std::vector<std::string>{"latitude", "longitude"}));
  EXPECT_DOUBLE_EQ(position.at("latitude").as_float(), -10.51);
  EXPECT_EQ(captioner.caption_data->media_metadata, position);
  EXPECT_TRUE(caption_result(convert(captioner, testing::make_jpeg(8, 8))).media_metadata.empty());

  // The corrupt image shows whether the reader ran: off, it never does.
  for (const core::Value& off : {core::Value(false), core::Value(0), core::Value(), core::Value("")}) {
    SCOPED_TRACE(core::py_repr(off));
    EXPECT_TRUE(caption_result(convert(captioner, tagged, {{"use_metadata", off}})).media_metadata.empty());
    EXPECT_NO_THROW(convert(captioner, kCorruptJpeg, {{"use_metadata", off}}));
  }
  captioner.calls = 0;
  EXPECT_ANY_THROW(convert(captioner, kCorruptJpeg));
  EXPECT_EQ(captioner.calls, 0);
}

TEST(BaseImageToCaption, TheDeprecatedMetadataOptionWarnsAndLosesToTheReader) {
  RecordingCaptioner captioner;
  testing::WarningCapture warnings;
  TextResult r = convert(captioner, testing::make_gps_tagged_jpeg(16, 16),
                         {{"image_metadata", core::Mapping{{"latitude", 1.0}, {"k", "v"}}}});
  EXPECT_EQ(warnings.count(core::WarningCategory::DeprecationWarning), 1u);
  const core::Mapping& metadata = caption_result(r).media_metadata;
  EXPECT_FALSE(metadata.contains("k"));
  EXPECT_DOUBLE_EQ(metadata.at("latitude").as_float(), -10.51);
}

TEST(BaseImageToCaption, RejectedOptionsFailAtTheirStep) {
  RecordingCaptioner captioner;
  const core::Bytes png = testing::make_png(8, 8);
  struct Case {
    core::Options options;
    const char* named;
    int hook_calls;  // how often the hook ran before the failure
  };
  const std::vector<Case> type_errors = {
      {{{"media_metadata", core::Mapping{}}}, "media_metadata", 0},
      {{{"media_metadata", core::Value()}, {"use_metadata", false}}, "media_metadata", 0},
      {{{"caption_data", 1}}, "caption_data", 0},
      {{{"formatter_kwargs", "caption_key"}}, "mapping", 1},
      {{{"formatter_kwargs", core::Value()}}, "mapping", 1},
  };
  for (const Case& c : type_errors) {
    SCOPED_TRACE(c.named);
    captioner.calls = 0;
    try {
      convert(captioner, png, c.options);
      ADD_FAILURE() << "no error";
    } catch (const core::TypeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
    EXPECT_EQ(captioner.calls, c.hook_calls);
  }
  captioner.calls = 0;
  EXPECT_THROW(convert(captioner, png, {{"number_of_captions", 0}}), core::ValidationError);
  EXPECT_THROW(convert(captioner, png, {{"output_schema", 3}}), core::ValidationError);
  EXPECT_THROW(convert(captioner, png, {{"multimodal_context", "not a list"}}), core::TypeError);
  EXPECT_EQ(captioner.calls, 0);

  captioner.formatter = std::make_shared<PlainMetadataFormatter>();
  EXPECT_THROW(convert(captioner, png), core::AttributeError);
  captioner.formatter = nullptr;
  EXPECT_THROW(convert(captioner, png), core::AttributeError);
}

TEST(BaseImageToCaption, FormatterOptionsContextAndAFormatterSwappedBetweenCalls) {
  RecordingCaptioner captioner;
  const core::Bytes png = testing::make_png(8, 8);
  captioner.reply = R"({"captions": ["no"], "alt": ["yes"]})";
  EXPECT_EQ(convert(captioner, png, {{"formatter_kwargs", core::Mapping{{"caption_key", "alt"}}}}).result, "yes");
  EXPECT_EQ(convert(captioner, png).result, "no");

  auto context = inference::Attachment::from_bytes(testing::make_png(2, 2), "ctx.png");
  TextResult r =
      convert(captioner, png, {{"multimodal_context", core::List{inference::attachment_value(context), "a note"}}});
  ASSERT_EQ(captioner.caption_data->multimodal_context.size(), 2u);
  EXPECT_EQ(captioner.caption_data->multimodal_context[0].attachment(), context);
  EXPECT_EQ(captioner.caption_data->multimodal_context[1].text(), "a note");
  EXPECT_TRUE(caption_result(r).multimodal_context.empty());

  captioner.formatter = std::make_shared<output_formatter::StructuredCaptionOutputFormatter>();
  captioner.reply = "```yaml\nimage_type: Document\n```";
  r = convert(captioner, png, {{"output_schema", "image_type: str"}});
  EXPECT_EQ(r.tag, "structured_caption");
  EXPECT_EQ(r.result, captioner.reply);
  EXPECT_EQ(caption_result(r).captions, core::Value(core::Mapping{{"image_type", "Document"}}));
  EXPECT_EQ(caption_result(r).output_schema, "image_type: str");

  // An empty reply is formatted like any other, and the merge still happens.
  captioner.formatter = BaseImageToCaption::DEFAULT_FORMATTER;
  captioner.reply = "";
  testing::LogCapture formatter_log("FreeTextCaptionOutputFormatter");
  r = convert(captioner, png, {{"language", "English"}});
  EXPECT_EQ(r.result, "");
  EXPECT_EQ(r.tag, "captions");
  EXPECT_EQ(caption_result(r).captions, core::Value(""));
  EXPECT_EQ(caption_result(r).language, "English");
  EXPECT_EQ(formatter_log.count(core::WARNING), 1u);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption
