#include "quor/multimodal/modality_converter/image_to_text/source_loading.h"

#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/source_utils.h"

namespace quor::multimodal::modality_converter::image_to_text {
namespace {

constexpr std::size_t kHintLength = 50;

}  // namespace

SourceHint check_source(const core::Value& source) {
  if (source.is_bytes()) {
    return {.source_type = "bytes", .hint = fmt::format("<bytes len={}>", source.as_bytes().size())};
  }
  if (!source.is_str()) throw core::TypeError("The `source` must be of type `str` or `bytes`.");
  const std::string& text = source.as_str();
  if (core::py_strip(text).empty()) throw core::ValueError("The `source` cannot be an empty string.");
  return {.source_type = "str", .hint = utils::loggable_source(text, kHintLength)};
}

core::Task<LoadedSource> load_source(core::Logger& logger, core::Value source,
                                     utils::MimeAllowList allowed_mime_types, const SourceLogLines& lines) {
  LoadedSource loaded{.hint = check_source(source), .media = std::nullopt};
  logger.debug(core::Value(lines.starting), loaded.hint.source_type, loaded.hint.hint);
  try {
    loaded.media = co_await utils::get_media_binary(std::move(source), std::move(allowed_mime_types));
  } catch (const core::ValueError& e) {
    logger.error(core::Value(lines.failed), loaded.hint.source_type, loaded.hint.hint, e.what());
  }
  co_return loaded;
}

}  // namespace quor::multimodal::modality_converter::image_to_text
