// Builds the LM invoker for a model id. Providers: "openai" and
// "openai-chat-completions" (chat completions), "google" (Gemini).
#pragma once

#include <string_view>

#include "quor/core/value.h"
#include "quor/inference/lm_invoker/lm_invoker.h"
#include "quor/inference/schema/model_id.h"

namespace quor::inference {

// Named options: "credentials" and "config" (mapping for
// lm_invoker_config_from_mapping, or None). "credentials" is an API key text,
// None (the provider's environment key), or for provider "google" the content
// of a service-account key file as a mapping: Gemini on Vertex AI for the
// key's project in the "global" location, as GoogleLMInvoker's
// "credentials_info" gives it. A mapping for another provider is a TypeError,
// an unusable key a ValueError. Another option is a TypeError naming it; an
// unparsable id or an unsupported provider a ValueError. Touches no network.
LMInvokerPtr build_lm_invoker(std::string_view model_id, const core::Options& options = {});
LMInvokerPtr build_lm_invoker(const ModelId& model_id, const core::Options& options = {});
// All named: "model_id" (text or ModelId object) among the options above.
// Pass a Mapping, not a bare braced list, which would also fit the text form.
LMInvokerPtr build_lm_invoker(const core::Options& options);

// The ModelId a value names: a ModelId object, or text parsed by from_string.
ModelId model_id_from_value(const core::Value& value);

}  // namespace quor::inference
