// The template of image captioners: caption context from the call's options,
// the image's GPS position, raw captions from the subclass, a formatter's
// result with the caption context copied into its metadata.
#pragma once

#include <optional>
#include <string>

#include "quor/core/bytes.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_text.h"
#include "quor/multimodal/schema/caption.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption {

using output_formatter::BaseCaptionOutputFormatter;
using output_formatter::CaptionOutputFormatterPtr;

// Calls keep nothing on the captioner, so concurrent conversions are safe as
// long as `formatter` is only replaced while none runs.
class BaseImageToCaption : public BaseImageToText {
 public:
  // A free-text formatter with default settings, shared by every captioner of
  // this template built without a formatter of its own.
  static const CaptionOutputFormatterPtr DEFAULT_FORMATTER;

  // `formatter` is stored as given, untested (a null one fails each call with
  // AttributeError once the hook has answered).
  explicit BaseImageToCaption(CaptionOutputFormatterPtr formatter = DEFAULT_FORMATTER);

  // The caption output formatter; read again at every call.
  CaptionOutputFormatterPtr formatter;

 protected:
  // In order: the option "use_metadata" (default true; a falsy value skips
  // the EXIF read, giving empty metadata) and get_image_metadata; the Caption
  // record of the metadata and every option (TypeError for an option
  // "media_metadata"; the record's errors pass on); _get_captions with the
  // record and every option (TypeError for an option "caption_data"); the
  // formatter's format with the option "formatter_kwargs" (default empty;
  // TypeError when it is not a mapping); then the formatter's result, whose
  // CaptionResult gets every caption field but multimodal_context from the
  // record (AttributeError when the metadata is no CaptionResult). Catches
  // nothing.
  core::Task<schema::TextResult> _convert(core::Bytes image_binary, std::optional<std::string> filename,
                                          core::Options options) override;

  // The raw caption text for the image. The base body throws
  // NotImplementedError with an empty message.
  virtual core::Task<std::string> _get_captions(core::Bytes image_binary, std::optional<std::string> filename,
                                                schema::Caption caption_data, core::Options options) = 0;
};

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption
