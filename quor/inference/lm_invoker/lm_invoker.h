// The LM invoker contract: send prompt messages to one model, answer an
// LMOutput. Provider invokers implement _invoke; this base parses structured
// output, applies the output transformer and reports to the event emitter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/invoker_transport.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/inference/schema/lm_output.h"
#include "quor/inference/schema/message.h"
#include "quor/inference/schema/model_id.h"
#include "quor/inference/schema/response_schema.h"

namespace quor::inference {

// Settings shared by every LM invoker (the "config" of build_lm_invoker).
struct LMInvokerConfig {
  core::RetryConfig retry = retry_config_from_value(nullptr);
  ResponseSchemaPtr response_schema;  // null: free text answers
  std::string output_transformer;     // "" or "json": parse the answer text as JSON
  core::Mapping default_hyperparameters;  // provider request fields, e.g. "temperature"
  std::optional<std::string> base_url;    // the provider's endpoint instead of its public one
  std::size_t max_answer_bytes = DEFAULT_MAX_ANSWER_BYTES;  // a longer answer body is refused
};

// One answer as the provider gave it, before the base's post-processing.
struct RawLMAnswer {
  std::string text;
  std::string finish_reason;
  core::Mapping token_usage;
};

class BaseLMInvoker {
 public:
  virtual ~BaseLMInvoker() = default;
  BaseLMInvoker(const BaseLMInvoker&) = delete;
  BaseLMInvoker& operator=(const BaseLMInvoker&) = delete;

  // One model call. `hyperparameters` override the defaults for this call.
  // Failures are invoker errors (exceptions.h); an answer that does not parse
  // into the response schema is a core ValidationError.
  core::Task<LMOutput> invoke(std::vector<Message> messages, core::Mapping hyperparameters = {},
                              EventEmitterPtr event_emitter = nullptr);

  const ModelId& model_id() const noexcept { return model_id_; }
  const std::string& model_name() const noexcept { return model_id_.name; }
  const LMInvokerConfig& config() const noexcept { return config_; }

 protected:
  BaseLMInvoker(ModelId model_id, LMInvokerConfig config);
  virtual core::Task<RawLMAnswer> _invoke(const std::vector<Message>& messages,
                                          const core::Mapping& hyperparameters) = 0;

 private:
  LMOutput finish(RawLMAnswer answer) const;

  ModelId model_id_;
  LMInvokerConfig config_;
};

using LMInvokerPtr = std::shared_ptr<BaseLMInvoker>;

// The JSON value of an answer text, tolerating a ``` fence around it;
// nullopt when it is not JSON.
std::optional<core::Value> parse_json_answer(std::string_view text);

// The "config" mapping as LMInvokerConfig. Keys: "retry_config",
// "response_schema", "output_transformer" ("json" or "none"),
// "default_hyperparameters", "base_url", "max_answer_bytes". Another key is a
// TypeError naming it.
LMInvokerConfig lm_invoker_config_from_mapping(const core::Mapping& config);

}  // namespace quor::inference
