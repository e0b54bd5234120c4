// The safe YAML load under small caps, so that the size, depth and node
// limits are reached on short inputs: every failure is a YAMLError, and a
// loaded value stays within the caps.
#include <algorithm>
#include <string_view>

#include "fuzz/entries.h"
#include "quor/core/value.h"
#include "quor/multimodal/utils/safe_yaml.h"

namespace quor::fuzz {
namespace {

constexpr multimodal::utils::YamlLimits kCaps{.max_input_bytes = 2048, .max_depth = 8, .max_nodes = 64};

struct Shape {
  std::size_t depth = 0;  // collections inside collections
  std::size_t nodes = 0;  // values, keys left out
};

Shape shape(const core::Value& value) {
  Shape out{0, 1};
  auto add = [&out](const core::Value& item) {
    const Shape inner = shape(item);
    out.depth = std::max(out.depth, inner.depth);
    out.nodes += inner.nodes;
  };
  if (value.is_list()) {
    for (const core::Value& item : value.as_list()) add(item);
  } else if (value.is_mapping()) {
    for (const auto& entry : value.as_mapping()) add(entry.second);
  } else {
    return out;
  }
  ++out.depth;
  return out;
}

}  // namespace

int capped_yaml(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Shape loaded = shape(multimodal::utils::safe_load_yaml(text, kCaps));
    if (loaded.depth > kCaps.max_depth || loaded.nodes > kCaps.max_nodes) __builtin_trap();
  } catch (const multimodal::utils::YAMLError&) {
  }
  return 0;
}

}  // namespace quor::fuzz
