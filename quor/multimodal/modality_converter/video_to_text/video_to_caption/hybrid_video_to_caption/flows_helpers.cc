#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include <algorithm>

#include "quor/core/text.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {

core::Value _shown_name(std::string_view name) { return name.empty() ? core::Value() : core::Value(name); }

std::string _plain_name(std::string_view name) {
  if (name.empty()) return "None";
  const std::string quoted = core::py_repr(core::Value(name));
  return quoted.substr(1, quoted.size() - 2);
}

core::Options _caption_call_options(const core::Options& options, const schema::Caption& caption_data,
                                    const std::vector<inference::AttachmentPtr>& leading_context) {
  core::Options out = options;
  out.update(caption_data.model_dump({.exclude_unset = true}));
  core::List context;
  context.reserve(leading_context.size() + caption_data.multimodal_context.size());
  for (const auto& attachment : leading_context) context.push_back(inference::attachment_value(attachment));
  for (const auto& item : caption_data.multimodal_context) context.push_back(item.to_value());
  out.set("multimodal_context", core::Value(std::move(context)));
  return out;
}

double _metadata_seconds(const core::Mapping& metadata, std::string_view key, double fallback, bool null_is_absent) {
  const core::Value* value = metadata.find(key);
  if (value == nullptr || (null_is_absent && value->is_none())) return fallback;
  return core::py_float(*value);
}

std::vector<std::string> _last_window(const std::vector<std::string>& captions) {
  const std::size_t keep = std::min(captions.size(), static_cast<std::size_t>(WINDOW_SIZE));
  return std::vector<std::string>(captions.end() - static_cast<std::ptrdiff_t>(keep), captions.end());
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows
