// TwelveLabs (Marengo) embeddings of texts and images: one embed-v2 request
// per input, in order. Texts and images share one vector space.
#pragma once

#include "quor/inference/em_invoker/em_invoker.h"

namespace quor::inference {

class TwelveLabsEMInvoker : public BaseEMInvoker {
 public:
  // Endpoint and key as clients::twelvelabs::resolve_twelvelabs_endpoint
  // (config.base_url, else TWELVE_LABS_BASE_URL, else the public API).
  TwelveLabsEMInvoker(ModelId model_id, std::optional<std::string> api_key, EMInvokerConfig config);
  const std::string& base_url() const noexcept { return endpoint_.base_url; }

 protected:
  // An image that is not PNG or JPEG is re-encoded as PNG first; one with a
  // side under 128 pixels is a ValueError naming that minimum, raised before
  // anything is sent. An answer without a vector is a MissingOutputItemError
  // carrying the service's error text, also when its status is 200; one
  // with a vector longer than MAX_EMBEDDING_LENGTH a BaseInvokerError.
  // Answers are read up to config.max_answer_bytes, by default
  // EMBED_MAX_ANSWER_BYTES.
  core::Task<std::vector<Embedding>> _invoke(const std::vector<EMInput>& inputs) override;

 private:
  Endpoint endpoint_;
};

}  // namespace quor::inference
