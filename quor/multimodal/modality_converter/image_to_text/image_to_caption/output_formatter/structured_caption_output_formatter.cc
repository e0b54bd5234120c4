#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

#include <string>

#include "quor/core/record.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/multimodal/utils/image_utils.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter {

schema::TextResult StructuredCaptionOutputFormatter::format(std::string_view result, const core::Options&) const {
  schema::CaptionResult caption_result;
  caption_result.captions = core::Value(utils::convert_into_structured_caption(result));
  return schema::TextResult{.result = std::string(result),
                            .tag = std::string(ConverterResultTag::STRUCTURED_CAPTION.value()),
                            .metadata = core::record::object(std::move(caption_result))};
}

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter
