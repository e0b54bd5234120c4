#include "quor/multimodal/builder/caption_output_formatter_builder.h"

#include <memory>

#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

namespace quor::multimodal::builder {
namespace {

namespace formatter = modality_converter::image_to_text::image_to_caption::output_formatter;

template <class F>
CaptionOutputFormatterPtr make_formatter() {
  return std::make_shared<F>();
}

}  // namespace

const helper::OrderedTable<CaptionOutputFormattingStrategy, CaptionOutputFormatterPtr (*)()>
    CAPTION_OUTPUT_FORMATTER_REGISTRY{{
        {CaptionOutputFormattingStrategy::TEXT, &make_formatter<formatter::FreeTextCaptionOutputFormatter>},
        {CaptionOutputFormattingStrategy::STRUCTURED, &make_formatter<formatter::StructuredCaptionOutputFormatter>},
    }};

CaptionOutputFormatterPtr build_caption_output_formatter(const FormattingStrategyArg& formatting_strategy) {
  const auto* make = CAPTION_OUTPUT_FORMATTER_REGISTRY.find(formatting_strategy.text());
  if (!make) throw core::ValueError("Invalid formatting strategy: " + formatting_strategy.text());
  return (*make)();
}

}  // namespace quor::multimodal::builder
