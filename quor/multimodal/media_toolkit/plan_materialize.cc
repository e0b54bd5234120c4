#include "quor/multimodal/media_toolkit/plan_materialize.h"

#include <fmt/format.h>

namespace quor::multimodal::media_toolkit::detail {

inference::AttachmentPtr single_planned_input(const MediaToolkit& component, MediaValue input) {
  if (std::holds_alternative<std::vector<inference::AttachmentPtr>>(input)) {
    throw core::TypeError(fmt::format("{} plans one attachment at a time, got a list. Use process_batch for several.",
                                      component.class_name()));
  }
  return std::get<inference::AttachmentPtr>(std::move(input));
}

}  // namespace quor::multimodal::media_toolkit::detail
