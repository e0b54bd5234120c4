#include "quor/multimodal/modality_converter/image_to_text/image_to_ocr/image_to_ocr.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/offline_media_sources.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_ocr {
namespace {

using schema::OcrResult;
using schema::TextResult;

// One blank page, written by hand: enough for content sniffing to say PDF.
const std::string kPdf =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >> endobj\n"
    "trailer << /Root 1 0 R >>\n"
    "%%EOF\n";

struct EngineCall {
  inference::AttachmentPtr attachment;
  core::Options options;
};

// An engine that records each call and answers `answer`, or throws `failure`.
class RecordingOcr : public BaseImageToOcr {
 public:
  std::vector<EngineCall> calls;
  OcrResult answer{.text = "INVOICE 42\nTotal 9.50", .lines = {"INVOICE 42", "Total 9.50"}, .confidence = 0.75};
  std::exception_ptr failure;

 protected:
  core::Task<OcrResult> _get_ocr_result(inference::AttachmentPtr attachment, core::Options options) override {
    calls.push_back({attachment, options});
    if (failure) std::rethrow_exception(failure);
    co_return answer;
  }
};

class DeferringOcr : public BaseImageToOcr {
 protected:
  core::Task<OcrResult> _get_ocr_result(inference::AttachmentPtr attachment, core::Options options) override {
    return BaseImageToOcr::_get_ocr_result(std::move(attachment), std::move(options));
  }
};

class ImageToOcrTest : public ::testing::Test {
 protected:
  TextResult convert(core::Value source, core::Options options = {}) {
    return core::syncify(engine.convert(std::move(source), std::move(options)));
  }
  testing::OfflineMediaSources offline;
  RecordingOcr engine;
  testing::LogCapture logs{"RecordingOcr"};
};

TEST_F(ImageToOcrTest, SourceChecksComeBeforeAnyLog) {
  EXPECT_THROW(convert(core::Value(12)), core::TypeError);
  EXPECT_THROW(convert(core::Value(core::List{})), core::TypeError);
  EXPECT_THROW(convert("   "), core::ValueError);
  EXPECT_THROW(convert("\u3000"), core::ValueError);
  EXPECT_EQ(logs.size(), 0u);
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(ImageToOcrTest, ImageBytesReachTheEngineAndItsResultIsTheMetadata) {
  const core::Bytes png = testing::make_png(16, 8);
  const core::Options options = {{"language", "ind"}, {"dpi", 300}};
  TextResult result = convert(png, options);
  ASSERT_EQ(engine.calls.size(), 1u);
  const inference::Attachment& attachment = *engine.calls[0].attachment;
  EXPECT_EQ(attachment.data.view(), png.view());
  EXPECT_EQ(attachment.mime_type, "image/png");
  EXPECT_EQ(engine.calls[0].options, options);
  EXPECT_EQ(result.result, "INVOICE 42\nTotal 9.50");
  EXPECT_EQ(result.tag, "ocr");
  auto ocr = result.metadata.as<OcrResult>();
  ASSERT_NE(ocr, nullptr);
  EXPECT_EQ(ocr->lines, engine.answer.lines);
  EXPECT_EQ(ocr->confidence, 0.75);
  EXPECT_EQ(ocr->page_count, 1);
  EXPECT_EQ(logs.texts(), std::vector<std::string>{
                              "Starting OCR conversion. source_type=bytes, source='<bytes len=" +
                              std::to_string(png.size()) + ">'"});
}

TEST_F(ImageToOcrTest, APdfFileReachesTheEngineWithItsFileName) {
  core::TempFile file(".pdf");
  file.write(core::Bytes(kPdf));
  convert(file.path());
  ASSERT_EQ(engine.calls.size(), 1u);
  const inference::Attachment& attachment = *engine.calls[0].attachment;
  EXPECT_EQ(attachment.data.view(), kPdf);
  EXPECT_EQ(attachment.mime_type, "application/pdf");
  EXPECT_EQ(attachment.filename, file.path().substr(file.path().rfind('/') + 1));
}

TEST_F(ImageToOcrTest, OtherMediaGiveTheEmptyOcrResultWithOneErrorLine) {
  const std::vector<std::pair<std::string, core::Bytes>> cases = {
      {"mp4", testing::make_video_mp4(0.5)}, {"mp3", testing::make_mp3(0.5)}, {"empty", core::Bytes()}};
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    logs.clear();
    TextResult result = convert(data);
    EXPECT_EQ(result.result, "");
    EXPECT_EQ(result.tag, "ocr");
    EXPECT_TRUE(result.metadata.is_none());
    EXPECT_EQ(logs.texts_at(core::ERROR),
              std::vector<std::string>{"Failed to retrieve document binary. source_type=bytes, source='<bytes len=" +
                                       std::to_string(data.size()) + ">', error=Unsupported media format"});
  }
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(ImageToOcrTest, AnUnreadablePathShowsItsFirstFiftyCharacters) {
  const std::string path = "/no/such/folder/" + std::string(54, 'p') + ".png";
  EXPECT_EQ(convert(path).tag, "ocr");
  EXPECT_TRUE(logs.contains(core::ERROR, "source='" + path.substr(0, 50) + "', error="));
  EXPECT_FALSE(logs.contains(path.substr(0, 51)));
}

TEST_F(ImageToOcrTest, EngineFailuresPropagateAndEmptyTextIsAResult) {
  engine.failure = std::make_exception_ptr(core::ValueError("engine broke"));
  EXPECT_THROW(convert(testing::make_png(4, 4)), core::ValueError);
  engine.failure = nullptr;
  engine.answer = OcrResult{.text = ""};
  TextResult result = convert(testing::make_png(4, 4));
  EXPECT_EQ(result.result, "");
  EXPECT_EQ(result.tag, "ocr");
  ASSERT_NE(result.metadata.as<OcrResult>(), nullptr);
  EXPECT_EQ(logs.count(core::ERROR), 0u);
}

TEST(ImageToOcrBaseTest, DeferringToTheBaseEngineRaisesNotImplementedWithoutMessage) {
  DeferringOcr engine;
  try {
    core::syncify(engine.convert(testing::make_png(4, 4), {}));
    FAIL() << "expected NotImplementedError";
  } catch (const core::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_ocr
