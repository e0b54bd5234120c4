// Fuzz entry over everything that reads a model's caption reply: the lenient
// JSON reader, the fenced-block search, the safe YAML load and both caption
// formatters. Build it with clang and -fsanitize=fuzzer (QUOR_FUZZ=ON); the
// test beside it drives the same entry with seeded mutations.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quor/core/exceptions.h"
#include "quor/core/lenient_json.h"
#include "quor/core/logging.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/output_formatter.h"
#include "quor/multimodal/utils/image_utils.h"
#include "quor/multimodal/utils/safe_yaml.h"

namespace {

namespace formatter = quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter;

// The readers log every rejected input; a fuzz run would drown in them.
void quiet_readers() {
  for (const char* name : {"quor_multimodal.utils.image_utils", "FreeTextCaptionOutputFormatter"})
    quor::core::LoggerManager().get_logger(name)->set_level(quor::core::Value(quor::core::CRITICAL));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (quiet_readers(), true);
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    (void)quor::core::parse_lenient_json(text);
  } catch (const quor::core::ValueError&) {
    // Nesting beyond the limit: the one failure the reader reports.
  }
  if (auto body = quor::multimodal::utils::detail::find_fenced_block_body(text)) {
    if (body->data() < text.data() || body->data() + body->size() > text.data() + text.size()) __builtin_trap();
  }
  try {
    (void)quor::multimodal::utils::safe_load_yaml(text);
  } catch (const quor::multimodal::utils::YAMLError&) {
  }
  (void)quor::multimodal::utils::convert_into_structured_caption(text);
  static const formatter::FreeTextCaptionOutputFormatter free_text;
  static const formatter::StructuredCaptionOutputFormatter structured;
  (void)free_text.format(text);
  (void)structured.format(text);
  return 0;
}
