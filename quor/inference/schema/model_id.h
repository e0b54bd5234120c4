// Model identifier: "provider/name", or for an endpoint-served model
// "provider/<base URL>:<name>" (the base URL is the id's path).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::inference {

// The providers this library can build invokers for ("twelvelabs": embeddings only).
namespace ModelProvider {
inline constexpr std::string_view GOOGLE = "google";
inline constexpr std::string_view OPENAI = "openai";
inline constexpr std::string_view OPENAI_CHAT_COMPLETIONS = "openai-chat-completions";
inline constexpr std::string_view TWELVELABS = "twelvelabs";
}  // namespace ModelProvider

struct ModelId {
  // Built directly from the three parts, nothing is checked (any provider text).
  std::string provider;
  std::optional<std::string> path;
  std::string name;

  // Parses and checks the text; ValueError naming the (redacted) text for an unknown
  // provider, a missing model name, or a base URL where the provider takes
  // none. The URL form splits at the last ':'; trailing '/' of the URL are
  // dropped.
  static ModelId from_string(std::string_view text);
  std::string to_string() const;

  friend bool operator==(const ModelId&, const ModelId&) = default;
};

// A model id text fit to print: a base URL in it is shown through redact_url
// (no password or key of the URL).
std::string redacted_model_id(std::string_view text);

// The providers from_string accepts, in a fixed order.
const std::vector<std::string>& supported_model_providers();
// Those that serve language models, in the same order.
const std::vector<std::string>& supported_lm_providers();

}  // namespace quor::inference
