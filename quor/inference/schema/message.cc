#include "quor/inference/schema/message.h"

namespace quor::inference {

std::string_view message_role_value(MessageRole role) {
  switch (role) {
    case MessageRole::SYSTEM:
      return "system";
    case MessageRole::USER:
      return "user";
    case MessageRole::ASSISTANT:
      return "assistant";
  }
  return "user";
}

}  // namespace quor::inference
