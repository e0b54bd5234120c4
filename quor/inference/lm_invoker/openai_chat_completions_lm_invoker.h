// OpenAI-compatible chat completions (POST <base URL>/chat/completions).
// Images go as data-URL image parts, wav and mp3 audio as input-audio parts,
// any other known media as file parts; a response schema becomes a JSON
// schema response format.
#pragma once

#include <optional>
#include <string>

#include "quor/clients/openai/openai_api.h"
#include "quor/inference/lm_invoker/lm_invoker.h"

namespace quor::inference {

using clients::openai::OPENAI_DEFAULT_BASE_URL;

class OpenAIChatCompletionsLMInvoker : public BaseLMInvoker {
 public:
  // The endpoint is the model id's path, else config.base_url, else the
  // environment's OPENAI_BASE_URL, else the public endpoint. The key is
  // `api_key`, else OPENAI_API_KEY, which is only ever sent to the public
  // endpoint or to OPENAI_BASE_URL. Touches no network.
  OpenAIChatCompletionsLMInvoker(ModelId model_id, std::optional<std::string> api_key,
                                 LMInvokerConfig config);

  const std::string& base_url() const noexcept { return endpoint_.base_url; }

 protected:
  core::Task<RawLMAnswer> _invoke(const std::vector<Message>& messages,
                                  const core::Mapping& hyperparameters) override;

 private:
  core::HttpRequest build_request(const std::vector<Message>& messages,
                                  const core::Mapping& hyperparameters) const;

  Endpoint endpoint_;
};

// The model id's path, else the configured base URL.
std::optional<std::string> openai_explicit_base_url(const ModelId& model_id,
                                                    const std::optional<std::string>& configured);

// The error fields of an OpenAI-style error body {"error": {"message", "code"}}.
ProviderError parse_openai_error(const core::HttpResponse& response);

}  // namespace quor::inference
