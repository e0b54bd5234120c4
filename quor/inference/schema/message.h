// Prompt messages: a role and ordered contents (texts and attachments).
#pragma once

#include <string>
#include <string_view>

#include "quor/core/value.h"

namespace quor::inference {

enum class MessageRole { SYSTEM, USER, ASSISTANT };

// "system", "user", "assistant".
std::string_view message_role_value(MessageRole role);

struct Message {
  MessageRole role;
  // Each item is text or an Attachment object (Value::object(..., "Attachment")).
  core::List contents;
};

}  // namespace quor::inference
