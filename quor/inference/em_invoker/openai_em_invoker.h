// OpenAI-compatible embeddings (POST <base URL>/embeddings), all texts in one request.
#pragma once

#include "quor/inference/em_invoker/em_invoker.h"

namespace quor::inference {

class OpenAIEMInvoker : public BaseEMInvoker {
 public:
  // Endpoint and key as for OpenAIChatCompletionsLMInvoker.
  OpenAIEMInvoker(ModelId model_id, std::optional<std::string> api_key, EMInvokerConfig config);
  const std::string& base_url() const noexcept { return endpoint_.base_url; }

 protected:
  core::Task<std::vector<Embedding>> _invoke(const std::vector<EMInput>& inputs) override;

 private:
  Endpoint endpoint_;
};

}  // namespace quor::inference
