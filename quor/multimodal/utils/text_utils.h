// Phrasing lists of names for messages.
#pragma once

#include <concepts>
#include <cstddef>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quor::multimodal::utils {

// The fewest names phrased with commas and a final ", or ".
inline constexpr std::size_t SERIAL_LIST_MIN_LENGTH = 3;

// "a", "a or b", "a, b, or c": the names as given, in order; no quoting,
// trimming, sorting or removal of duplicates. Empty input gives "".
std::string join_with_or(const std::vector<std::string>& names);

// Any range of texts, single-pass ones included; consumed once.
template <std::ranges::input_range R>
  requires(std::convertible_to<std::ranges::range_reference_t<R>, std::string_view> &&
           !std::same_as<std::remove_cvref_t<R>, std::vector<std::string>>)
std::string join_with_or(R&& names) {
  std::vector<std::string> items;
  for (auto&& name : names) items.emplace_back(std::string_view(name));
  return join_with_or(std::as_const(items));
}

}  // namespace quor::multimodal::utils
