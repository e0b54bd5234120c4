// Gzip-compressed text, as services send compressed bodies (result chunks).
#pragma once

#include <string>
#include <string_view>

namespace quor::testing {

std::string gzip(std::string_view text);

}  // namespace quor::testing
