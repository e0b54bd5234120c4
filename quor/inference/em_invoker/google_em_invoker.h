// Gemini embeddings: one embedContent request per text, in order.
#pragma once

#include "quor/inference/em_invoker/em_invoker.h"

namespace quor::inference {

class GoogleEMInvoker : public BaseEMInvoker {
 public:
  // Endpoint and key as for GoogleLMInvoker.
  GoogleEMInvoker(ModelId model_id, std::optional<std::string> api_key, EMInvokerConfig config);
  const std::string& base_url() const noexcept { return endpoint_.base_url; }

 protected:
  core::Task<std::vector<Embedding>> _invoke(const std::vector<EMInput>& inputs) override;

 private:
  Endpoint endpoint_;
};

}  // namespace quor::inference
