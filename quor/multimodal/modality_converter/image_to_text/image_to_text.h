// The template of the image converters that work on loaded image bytes.
#pragma once

#include <optional>
#include <string>

#include "quor/core/bytes.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/modality_converter.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter::image_to_text {

// Checks and loads an image source once for every image converter, then hands
// the bytes to the subclass's _convert. Keeps nothing per call, so one
// instance may serve concurrent conversions as far as its subclass allows.
class BaseImageToText : public BaseModalityConverter {
 public:
  // In order: TypeError "The `source` must be of type `str` or `bytes`." or
  // ValueError "The `source` cannot be an empty string." before any log line
  // or I/O; a debug line; the media load (image and video types admitted).
  // A load that ends in ValueError (or a kind derived from it) is logged at
  // error level and gives TextResult("", "", null) without calling _convert.
  // An option "filename" or "image_binary" is then a TypeError (an argument
  // given twice). Otherwise _convert's result, unchanged. Every other failure
  // of the load or of _convert propagates without a log line.
  core::Task<schema::TextResult> convert(core::Value source, core::Options options) override;

 protected:
  BaseImageToText() = default;

  // The conversion of the loaded bytes. `filename` is what the load found
  // (absent for raw bytes and base64); `options` are the caller's, exactly as
  // given to convert. The base body throws NotImplementedError with an empty
  // message.
  virtual core::Task<schema::TextResult> _convert(core::Bytes image_binary, std::optional<std::string> filename,
                                                  core::Options options) = 0;
};

}  // namespace quor::multimodal::modality_converter::image_to_text
