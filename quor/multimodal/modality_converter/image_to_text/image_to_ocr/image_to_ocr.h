// The extension point for OCR engines: loads an image or PDF document and
// hands it to the engine as an attachment.
#pragma once

#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/modality_converter/modality_converter.h"
#include "quor/multimodal/schema/ocr_result.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_ocr {

// An OCR converter derives from this class and implements _get_ocr_result.
// The base keeps nothing per call, so one instance may serve concurrent
// conversions as far as its engine allows.
class BaseImageToOcr : public BaseModalityConverter {
 public:
  // In order: TypeError "The `source` must be of type `str` or `bytes`." or
  // ValueError "The `source` cannot be an empty string." before any log line
  // or I/O; a debug line; the load, admitting any "image/" type and
  // "application/pdf". A load that ends in ValueError (or a derived kind), or
  // empty content, is logged at error level and gives the empty OCR result
  // TextResult("", "ocr", null) without calling the engine. Otherwise the
  // attachment (the loaded bytes, the loader's file name, the sniffed MIME
  // type) and the caller's options, unchanged, go to _convert. Every other
  // failure propagates without a log line.
  core::Task<schema::TextResult> convert(core::Value source, core::Options options) override;

 protected:
  BaseImageToOcr() = default;

  // Runs the engine and wraps its result: TextResult(ocr.text, "ocr", the
  // OcrResult record object).
  virtual core::Task<schema::TextResult> _convert(inference::AttachmentPtr attachment, core::Options options);

  // The engine. It reads attachment->mime_type ("application/pdf", possibly of
  // several pages, or an "image/" type) and returns the full text, its line
  // units where it has them, an overall confidence where it reports one, and
  // the pages processed. A failed extraction should return an OcrResult with
  // empty text; whatever it throws reaches the caller of convert unchanged.
  // The base body throws NotImplementedError with an empty message.
  virtual core::Task<schema::OcrResult> _get_ocr_result(inference::AttachmentPtr attachment,
                                                        core::Options options) = 0;
};

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_ocr
