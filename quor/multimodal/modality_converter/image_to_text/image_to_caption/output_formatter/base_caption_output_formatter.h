// The contract of a caption output formatter: a captioning model's reply in,
// the converter's TextResult (with a CaptionResult as metadata) out.
#pragma once

#include <memory>
#include <string_view>
#include <typeinfo>

#include "quor/core/class_logger.h"
#include "quor/core/logging.h"
#include "quor/core/value.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter {

// A formatter keeps nothing between or during calls, so one instance (a
// preset's or a shared default) serves concurrent conversions without a lock.
class BaseCaptionOutputFormatter {
 public:
  virtual ~BaseCaptionOutputFormatter() = default;
  BaseCaptionOutputFormatter(const BaseCaptionOutputFormatter&) = delete;
  BaseCaptionOutputFormatter& operator=(const BaseCaptionOutputFormatter&) = delete;

  // A new TextResult for `result`; `options` are the formatter's named
  // options. Its metadata is always a CaptionResult object whose only field
  // set is `captions`. The base body throws NotImplementedError with an empty
  // message.
  virtual schema::TextResult format(std::string_view result, const core::Options& options = {}) const = 0;

 protected:
  BaseCaptionOutputFormatter() = default;

  // The logger named after the most-derived class
  // ("FreeTextCaptionOutputFormatter").
  core::Logger& _logger() const { return logger_.get(typeid(*this)); }

 private:
  core::ClassLogger logger_;
};

using CaptionOutputFormatterPtr = std::shared_ptr<BaseCaptionOutputFormatter>;

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter
