// Builds the embedding invoker for a model id: "openai" and
// "openai-chat-completions" (OpenAI-compatible embeddings), "google" (Gemini),
// "twelvelabs" (Marengo: texts and images).
#pragma once

#include <string_view>

#include "quor/core/value.h"
#include "quor/inference/em_invoker/em_invoker.h"
#include "quor/inference/schema/model_id.h"

namespace quor::inference {

// Named options: "credentials" (API key text or None), "config" (mapping for
// em_invoker_config_from_mapping, or None); another is a TypeError naming it.
// Touches no network.
EMInvokerPtr build_em_invoker(const ModelId& model_id, const core::Options& options = {});
EMInvokerPtr build_em_invoker(std::string_view model_id, const core::Options& options = {});
// All named: "model_id" (text or ModelId object) among the options above.
// Pass a Mapping, not a bare braced list, which would also fit the text form.
EMInvokerPtr build_em_invoker(const core::Options& options);

}  // namespace quor::inference
