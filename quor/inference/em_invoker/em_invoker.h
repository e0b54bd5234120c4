// The embedding invoker contract: texts (or, where the provider embeds them,
// images) in, one vector per input out, in order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/invoker_transport.h"
#include "quor/inference/schema/attachment.h"
#include "quor/inference/schema/model_id.h"

namespace quor::inference {

using Embedding = std::vector<double>;

// One input to embed: a text or an image attachment.
using EMInput = std::variant<std::string, AttachmentPtr>;

// Settings shared by the embedding invokers (the "config" of build_em_invoker).
struct EMInvokerConfig {
  core::RetryConfig retry = retry_config_from_value(nullptr);
  core::Mapping default_hyperparameters;  // provider request fields, e.g. "dimensions"
  std::optional<std::string> base_url;
  // A longer answer body is refused; unset, the provider's own cap
  // (DEFAULT_MAX_ANSWER_BYTES unless its answers are known to be smaller).
  std::optional<std::size_t> max_answer_bytes;
};

// Keys: "retry_config", "default_hyperparameters", "base_url",
// "max_answer_bytes"; another key is a TypeError naming it.
EMInvokerConfig em_invoker_config_from_mapping(const core::Mapping& config);

class BaseEMInvoker {
 public:
  virtual ~BaseEMInvoker() = default;
  BaseEMInvoker(const BaseEMInvoker&) = delete;
  BaseEMInvoker& operator=(const BaseEMInvoker&) = delete;

  // Invoker errors as for LM invokers; an answer with a different number of
  // vectors than texts is a MissingOutputItemError.
  core::Task<std::vector<Embedding>> invoke(std::vector<std::string> texts);
  // The same for texts and images; a provider that embeds no images refuses
  // one with a ValueError naming the provider, before sending anything.
  core::Task<std::vector<Embedding>> invoke_inputs(std::vector<EMInput> inputs);

  const ModelId& model_id() const noexcept { return model_id_; }
  const EMInvokerConfig& config() const noexcept { return config_; }

 protected:
  BaseEMInvoker(ModelId model_id, EMInvokerConfig config);
  virtual core::Task<std::vector<Embedding>> _invoke(const std::vector<EMInput>& inputs) = 0;

 private:
  ModelId model_id_;
  EMInvokerConfig config_;
};

using EMInvokerPtr = std::shared_ptr<BaseEMInvoker>;

// A JSON array of numbers as an Embedding; MissingOutputItemError otherwise.
Embedding embedding_from_json(const core::Json& values, const std::string& provider);

// The texts of `inputs`; ValueError naming `provider` when one is an image.
std::vector<std::string> text_inputs(const std::vector<EMInput>& inputs, const std::string& provider);

}  // namespace quor::inference
