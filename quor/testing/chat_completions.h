// What a chat-completions server answers, for loopback stand-ins of LM
// endpoints.
#pragma once

#include <string>

#include "quor/core/value.h"

namespace quor::testing {

// A finished chat-completions answer whose one choice says `content`.
inline std::string chat_completions_answer(const std::string& content) {
  return core::Json{{"choices", core::Json::array({{{"message", {{"role", "assistant"}, {"content", content}}},
                                                    {"finish_reason", "stop"}}})}}
      .dump();
}

}  // namespace quor::testing
