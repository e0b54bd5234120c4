#include "quor/inference/em_invoker/em_invoker.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"

namespace quor::inference {

EMInvokerConfig em_invoker_config_from_mapping(const core::Mapping& config) {
  EMInvokerConfig out;
  for (const auto& [key, value] : config) {
    if (value.is_none()) continue;
    if (key == "retry_config") {
      out.retry = retry_config_from_value(value);
    } else if (key == "default_hyperparameters") {
      if (!value.is_mapping()) throw core::TypeError("default_hyperparameters must be a dict, not " + value.type_name());
      out.default_hyperparameters = value.as_mapping();
    } else if (key == "base_url") {
      if (!value.is_str()) throw core::TypeError("base_url must be str, not " + value.type_name());
      out.base_url = value.as_str();
    } else if (key == "max_answer_bytes") {
      out.max_answer_bytes = max_answer_bytes_from_value(value);
    } else {
      throw core::TypeError(fmt::format("Unknown EM invoker config key {}", core::py_repr(core::Value(key))));
    }
  }
  return out;
}

BaseEMInvoker::BaseEMInvoker(ModelId model_id, EMInvokerConfig config)
    : model_id_(std::move(model_id)), config_(std::move(config)) {}

core::Task<std::vector<Embedding>> BaseEMInvoker::invoke(std::vector<std::string> texts) {
  if (texts.empty()) co_return std::vector<Embedding>{};
  std::vector<Embedding> vectors = co_await _invoke(texts);
  if (vectors.size() != texts.size())
    throw MissingOutputItemError(fmt::format("Embedding answer holds {} vectors for {} texts", vectors.size(),
                                             texts.size()));
  co_return vectors;
}

Embedding embedding_from_json(const core::Json& values, const std::string& provider) {
  if (!values.is_array() || values.empty())
    throw MissingOutputItemError(provider + " embedding answer holds no vector");
  Embedding out;
  out.reserve(values.size());
  for (const auto& v : values) {
    if (!v.is_number()) throw MissingOutputItemError(provider + " embedding answer holds a non-numeric value");
    out.push_back(v.get<double>());
  }
  return out;
}

}  // namespace quor::inference
