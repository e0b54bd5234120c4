#include "quor/inference/em_invoker/em_invoker.h"

#include <iterator>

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
  std::vector<EMInput> inputs(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
  co_return co_await invoke_inputs(std::move(inputs));
}

core::Task<std::vector<Embedding>> BaseEMInvoker::invoke_inputs(std::vector<EMInput> inputs) {
  if (inputs.empty()) co_return std::vector<Embedding>{};
  for (const auto& input : inputs) {
    if (const auto* image = std::get_if<AttachmentPtr>(&input); image && !*image)
      throw core::ValueError("An embedding input image is null");
  }
  std::vector<Embedding> vectors = co_await _invoke(inputs);
  if (vectors.size() != inputs.size())
    throw MissingOutputItemError(fmt::format("Embedding answer holds {} vectors for {} inputs", vectors.size(),
                                             inputs.size()));
  co_return vectors;
}

std::vector<std::string> text_inputs(const std::vector<EMInput>& inputs, const std::string& provider) {
  std::vector<std::string> texts;
  texts.reserve(inputs.size());
  for (const auto& input : inputs) {
    const auto* text = std::get_if<std::string>(&input);
    if (text == nullptr) throw core::ValueError(provider + " embeddings take texts only, not images");
    texts.push_back(*text);
  }
  return texts;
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
