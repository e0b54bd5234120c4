#include "quor/multimodal/utils/text_utils.h"

#include "quor/core/text.h"

namespace quor::multimodal::utils {

std::string join_with_or(const std::vector<std::string>& names) {
  if (names.size() < SERIAL_LIST_MIN_LENGTH) return core::join(names, " or ");
  const std::vector<std::string> head(names.begin(), names.end() - 1);
  return core::join(head, ", ") + ", or " + names.back();
}

}  // namespace quor::multimodal::utils
