#include "quor/multimodal/modality_converter/image_to_text/image_to_ocr/image_to_ocr.h"

#include <string>
#include <utility>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_converter/image_to_text/source_loading.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_ocr {
namespace {

constexpr SourceLogLines kLogLines{
    .starting = "Starting OCR conversion. source_type=%s, source=%r",
    .failed = "Failed to retrieve document binary. source_type=%s, source=%r, error=%s"};

schema::TextResult empty_ocr_result() {
  return schema::TextResult{.result = "", .tag = std::string(ConverterResultTag::OCR.value())};
}

utils::MimeAllowList document_mime_types() {
  return std::vector<std::string>(DocumentConstants::ALLOWED_MIME_TYPES.begin(),
                                  DocumentConstants::ALLOWED_MIME_TYPES.end());
}

}  // namespace

core::Task<schema::TextResult> BaseImageToOcr::convert(core::Value source, core::Options options) {
  utils::MimeAllowList allowed = document_mime_types();
  LoadedSource loaded = co_await load_source(_logger(), std::move(source), std::move(allowed), kLogLines);
  if (!loaded.media) co_return empty_ocr_result();
  utils::MediaBinary& document = *loaded.media;
  if (document.media.empty()) {
    _logger().error("Document binary is empty. source_type=%s, source=%r", loaded.hint.source_type, loaded.hint.hint);
    co_return empty_ocr_result();
  }
  inference::AttachmentPtr attachment =
      inference::Attachment::from_bytes(std::move(document.media), std::move(document.file_name));
  co_return co_await _convert(std::move(attachment), std::move(options));
}

core::Task<schema::TextResult> BaseImageToOcr::_convert(inference::AttachmentPtr attachment, core::Options options) {
  schema::OcrResult ocr = co_await _get_ocr_result(std::move(attachment), std::move(options));
  std::string text = ocr.text;
  co_return schema::TextResult{.result = std::move(text),
                               .tag = std::string(ConverterResultTag::OCR.value()),
                               .metadata = core::record::object(std::move(ocr))};
}

core::Task<schema::OcrResult> BaseImageToOcr::_get_ocr_result(inference::AttachmentPtr, core::Options) {
  throw core::NotImplementedError("");
  co_return schema::OcrResult{};
}

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_ocr
