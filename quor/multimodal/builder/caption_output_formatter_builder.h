// The caption output formatter for a formatting strategy. Synchronous; the
// registry is only read, so calls may run concurrently.
#pragma once

#include "quor/core/str_enum.h"
#include "quor/multimodal/builder/helper/ordered_table.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

namespace quor::multimodal::builder {

using modality_converter::image_to_text::image_to_caption::output_formatter::CaptionOutputFormatterPtr;
using FormattingStrategyArg = core::EnumArg<CaptionOutputFormattingStrategy>;

// Strategy → a constructor of its formatter class.
extern const helper::OrderedTable<CaptionOutputFormattingStrategy, CaptionOutputFormatterPtr (*)()>
    CAPTION_OUTPUT_FORMATTER_REGISTRY;

// A new formatter, constructed without options, for `formatting_strategy` (a
// member or its text). ValueError "Invalid formatting strategy: <strategy>"
// for another value.
CaptionOutputFormatterPtr build_caption_output_formatter(const FormattingStrategyArg& formatting_strategy);

}  // namespace quor::multimodal::builder
