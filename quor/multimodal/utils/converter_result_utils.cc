#include "quor/multimodal/utils/converter_result_utils.h"

#include <algorithm>
#include <string>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/schema/caption_result.h"

namespace quor::multimodal::utils {
namespace {

constexpr std::string_view PICTURE_OF = "Picture of ";
constexpr std::string_view DEFAULT_DIAGRAM_ROUTE = "diagram";
constexpr std::string_view IMAGE_TYPE_KEY = "image_type";
constexpr std::string_view DEFAULT_IMAGE_TYPE = "other";

bool is_caption_tag(std::string_view tag) {
  return std::find(CAPTION_TAGS.begin(), CAPTION_TAGS.end(), tag) != CAPTION_TAGS.end();
}

core::Value picture_of(std::string_view subject) {
  return core::Value(core::List{core::Value(std::string(PICTURE_OF) + std::string(subject))});
}

}  // namespace

namespace detail {

core::Value _get_metadata_captions(const schema::TextResult& result) {
  // Only a record's field counts: a mapping with a "captions" key does not.
  if (const auto captions = result.metadata.as<schema::CaptionResult>()) return captions->captions;
  throw core::ValueError("Expected metadata with 'captions' attribute for tag '" + result.tag +
                         "', got " + result.metadata.type_name());
}

}  // namespace detail

core::Value extract_captions_from_result(const schema::TextResult& result,
                                         std::optional<std::string_view> selected_route) {
  const std::string_view tag = result.tag;
  if (is_caption_tag(tag)) return detail::_get_metadata_captions(result);
  if (tag == ConverterResultTag::MERMAID.value()) {
    return picture_of(selected_route && !selected_route->empty() ? *selected_route
                                                                 : DEFAULT_DIAGRAM_ROUTE);
  }
  if (tag == ConverterResultTag::STRUCTURED_CAPTION.value()) {
    const core::Value captions = detail::_get_metadata_captions(result);
    const core::Value* image_type = captions.as_mapping().find(IMAGE_TYPE_KEY);
    return picture_of(image_type ? core::py_str(*image_type) : std::string(DEFAULT_IMAGE_TYPE));
  }
  throw core::ValueError("Unsupported result tag for caption extraction: '" + result.tag + "'");
}

core::Value extract_text_repr_from_result(const schema::TextResult& result) {
  if (is_caption_tag(result.tag) || result.tag == ConverterResultTag::STRUCTURED_CAPTION.value()) {
    return detail::_get_metadata_captions(result);
  }
  return core::Value(result.result);
}

}  // namespace quor::multimodal::utils
