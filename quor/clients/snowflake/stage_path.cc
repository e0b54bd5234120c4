#include "quor/clients/snowflake/stage_path.h"

#include <string>

#include "quor/core/regex.h"

namespace quor::clients::snowflake {
namespace {

const std::string kStage = R"(@(?:~|%?[A-Za-z_][A-Za-z0-9_$]*(?:\.[A-Za-z_][A-Za-z0-9_$]*)*))";
const std::string kPathChars = R"([^'"\\\x00-\x1f\x7f])";

}  // namespace

bool is_valid_stage_location(std::string_view text) {
  static const core::Regex pattern(kStage + "(?:/" + kPathChars + "*)?");
  return pattern.full_match(text).has_value();
}

bool is_valid_stage_file_path(std::string_view text) {
  static const core::Regex pattern(kStage + "/" + kPathChars + "+");
  return pattern.full_match(text).has_value();
}

bool is_valid_put_location(std::string_view text) {
  static const core::Regex pattern(kStage + R"((?:/[A-Za-z0-9_$./-]*)?)");
  return pattern.full_match(text).has_value() && text.find("..") == std::string_view::npos;
}

}  // namespace quor::clients::snowflake
