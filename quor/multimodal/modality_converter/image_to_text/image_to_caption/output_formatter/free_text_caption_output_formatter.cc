#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"

#include <optional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/lenient_json.h"
#include "quor/core/record.h"
#include "quor/core/text.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/multimodal/utils/media_utils.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter {
namespace {

schema::TextResult caption_text_result(std::string result, core::Value captions) {
  schema::CaptionResult caption_result;
  caption_result.captions = std::move(captions);
  return schema::TextResult{.result = std::move(result),
                            .tag = std::string(ConverterResultTag::CAPTION.value()),
                            .metadata = core::record::object(std::move(caption_result))};
}

// The caption texts a member holds; TypeError for a member or item that the
// caption layout does not allow.
std::vector<std::string> caption_texts(const core::Value& member) {
  if (!core::is_truthy(member)) return {};
  if (member.is_str()) return utils::get_unique_non_empty_strings(std::vector<std::string>{member.as_str()});
  if (!member.is_list()) throw core::TypeError("the caption member is a " + member.type_name() + ", not a list");
  std::vector<std::string> texts;
  texts.reserve(member.as_list().size());
  for (const core::Value& item : member.as_list()) {
    if (!item.is_str()) throw core::TypeError("a caption is a " + item.type_name() + ", not a str");
    texts.push_back(item.as_str());
  }
  return utils::get_unique_non_empty_strings(texts);
}

}  // namespace

schema::TextResult FreeTextCaptionOutputFormatter::format(std::string_view result,
                                                          const core::Options& options) const {
  try {
    core::Value parsed = core::parse_lenient_json(result);
    if (!parsed.is_mapping()) throw core::TypeError("the reply holds a " + parsed.type_name() + ", not a JSON object");
    core::Value key = options.get("caption_key", core::Value(CaptionConstants::CAPTION_DEFAULT_JSON_KEY));
    // Keys are text, so a caption_key of another kind finds no member.
    const core::Value* member = key.is_str() ? parsed.as_mapping().find(key.as_str()) : nullptr;
    std::vector<std::string> captions = member ? caption_texts(*member) : std::vector<std::string>{};
    std::string joined = utils::combine_strings(captions);
    return caption_text_result(std::move(joined), core::Value(std::move(captions)));
  } catch (const std::exception& e) {
    _logger().warning("Failed to parse result as JSON: %s, will return caption as is: %s", e.what(),
                      std::string(result));
    return caption_text_result(std::string(result), core::Value(std::string()));
  }
}

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter
