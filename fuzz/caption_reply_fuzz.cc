// Everything that reads a model's caption reply: the lenient JSON reader, the
// fenced-block search, the safe YAML load and both caption formatters.
#include <string_view>

#include "fuzz/entries.h"
#include "fuzz/quiet_loggers.h"
#include "quor/core/exceptions.h"
#include "quor/core/lenient_json.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/output_formatter.h"
#include "quor/multimodal/utils/image_utils.h"
#include "quor/multimodal/utils/safe_yaml.h"

namespace quor::fuzz {

namespace formatter = multimodal::modality_converter::image_to_text::image_to_caption::output_formatter;

int caption_reply(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (quiet_loggers({"quor_multimodal.utils.image_utils", "FreeTextCaptionOutputFormatter"}), true);
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    (void)core::parse_lenient_json(text);
  } catch (const core::ValueError&) {
    // Nesting beyond the limit: the one failure the reader reports.
  }
  if (auto body = multimodal::utils::detail::find_fenced_block_body(text)) {
    if (body->data() < text.data() || body->data() + body->size() > text.data() + text.size()) __builtin_trap();
  }
  try {
    (void)multimodal::utils::safe_load_yaml(text);
  } catch (const multimodal::utils::YAMLError&) {
  }
  (void)multimodal::utils::convert_into_structured_caption(text);
  static const formatter::FreeTextCaptionOutputFormatter free_text;
  static const formatter::StructuredCaptionOutputFormatter structured;
  (void)free_text.format(text);
  (void)structured.format(text);
  return 0;
}

}  // namespace quor::fuzz
