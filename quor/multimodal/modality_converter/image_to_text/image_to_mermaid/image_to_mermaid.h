// The template of the image converters whose result is Mermaid diagram text.
#pragma once

#include <optional>
#include <string>

#include "quor/core/bytes.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_text.h"
#include "quor/multimodal/schema/mermaid.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid {

// Gathers the call's Mermaid options into a record, asks _get_mermaid for the
// diagram text and returns it tagged "mermaid". Keeps nothing per call.
class BaseImageToMermaid : public BaseImageToText {
 protected:
  // The hook's text unchanged ("" when it gives none), tag "mermaid", and the
  // Mermaid record object (diagram_type, context) as metadata. The options
  // the hook sees are the caller's plus "filename" (text, or null when the
  // load found none). A diagram_type or context that is neither text nor
  // null is the record's ValidationError, an option "mermaid_data" a
  // TypeError (an argument given twice); the hook does not run for either.
  core::Task<schema::TextResult> _convert(core::Bytes image_binary, std::optional<std::string> filename,
                                          core::Options options) override;

  // The diagram text for the image; empty or absent means no diagram.
  // `options` are all options of _convert, unchanged. The base body throws
  // NotImplementedError with an empty message.
  virtual core::Task<std::optional<std::string>> _get_mermaid(core::Bytes image_binary, schema::Mermaid mermaid_data,
                                                              core::Options options) = 0;
};

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid
