// What a model receives of a stored prompt template, worked out independently
// of the prompt builder, so a test of a preset catches a builder that fills
// the wrong text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::testing {

// `stored` with each "{name}" replaced by its value, then "{{" and "}}" undone.
inline std::string rendered_prompt(std::string_view stored,
                                   const std::vector<std::pair<std::string, std::string>>& values = {}) {
  std::string text(stored);
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{" + name + "}";
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if ((text[i] == '{' || text[i] == '}') && i + 1 < text.size() && text[i + 1] == text[i]) ++i;
  }
  return out;
}

// The lines of a stored prompt whose every line ends with a line feed
// (without the feeds); absent when the text does not end with one.
inline std::optional<std::vector<std::string>> prompt_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
    lines.emplace_back(text.substr(start, end - start));
  if (start != text.size()) return std::nullopt;
  return lines;
}

}  // namespace quor::testing
