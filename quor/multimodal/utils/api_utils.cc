#include "quor/multimodal/utils/api_utils.h"

#include <algorithm>
#include <array>

#include "quor/core/text.h"

namespace quor::multimodal::utils {

const KeySet SAFE_KEYS = {
    "config",      "prompt_builder_kwargs", "strategy",        "preset",
    "task_type",   "approach_type",         "system_template", "route_mapping",
    "modality",    "user_template",         "target_modality", "model",
    "source_modality", "batch_size",        "output_parser_type", "model_id",
};

const KeySet SNOWFLAKE_SESSION_SAFE_KEYS = {
    "validate_default_parameters", "account", "database", "authenticator", "connection_name",
    "user", "application", "client_session_keep_alive", "warehouse", "port", "host", "role",
    "protocol", "schema", "login_timeout",
};

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_safe_key(std::string_view key, const KeySet& safe_keys) {
  // Keys are short and mostly ASCII: lower-case those on the stack, not on
  // the heap.
  std::array<char, 64> buffer;
  const bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii || key.size() > buffer.size()) return safe_keys.contains(core::unicode_lower(key));
  for (std::size_t i = 0; i < key.size(); ++i) buffer[i] = lower_ascii(key[i]);
  return safe_keys.contains(std::string_view(buffer.data(), key.size()));
}

void redact_in_place(core::Value& value, const KeySet& safe_keys) {
  if (value.is_mapping()) {
    for (auto& [key, item] : value.as_mapping()) {
      if (is_safe_key(key, safe_keys)) {
        redact_in_place(item, safe_keys);
      } else {
        item = core::Value(REDACTED);
      }
    }
  } else if (value.is_list()) {
    for (auto& item : value.as_list()) redact_in_place(item, safe_keys);
  }
}

}  // namespace

core::Value redact_sensitive_data(core::Value data) {
  return redact_sensitive_data(std::move(data), SAFE_KEYS);
}

core::Value redact_sensitive_data(core::Value data, const KeySet& safe_keys) {
  redact_in_place(data, safe_keys);
  return data;
}

}  // namespace quor::multimodal::utils
