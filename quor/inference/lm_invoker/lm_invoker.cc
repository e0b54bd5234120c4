#include "quor/inference/lm_invoker/lm_invoker.h"

#include <system_error>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/parse_json.h"
#include "quor/core/text.h"

namespace quor::inference {

BaseLMInvoker::BaseLMInvoker(ModelId model_id, LMInvokerConfig config)
    : model_id_(std::move(model_id)), config_(std::move(config)) {}

core::Task<LMOutput> BaseLMInvoker::invoke(std::vector<Message> messages, core::Mapping hyperparameters,
                                           EventEmitterPtr event_emitter) {
  core::Mapping merged = config_.default_hyperparameters;
  merged.update(hyperparameters);
  RawLMAnswer answer;
  try {
    answer = co_await _invoke(messages, merged);
  } catch (const std::system_error& e) {
    // Asio refuses any await of a coroutine that is already cancelled; that
    // refusal is the caller's cancellation too.
    core::throw_if_aborted(e, "LM invocation cancelled");
    throw;
  }
  LMOutput output = finish(std::move(answer));
  if (event_emitter)
    event_emitter->emit(
        Event{"lm_response", {{"model_id", redacted_model_id(model_id_.to_string())}, {"text", output.text}}});
  co_return output;
}

LMOutput BaseLMInvoker::finish(RawLMAnswer answer) const {
  LMOutput output;
  output.text = std::move(answer.text);
  output.finish_reason = std::move(answer.finish_reason);
  output.token_usage = std::move(answer.token_usage);
  if (config_.response_schema) {
    auto parsed = parse_json_answer(output.text);
    if (!parsed)
      throw core::ValidationError(config_.response_schema->name,
                                  {{{}, "json_invalid", "The model answer is not valid JSON"}});
    output.structured_output =
        config_.response_schema->validate ? config_.response_schema->validate(*parsed) : std::move(*parsed);
    output.outputs.push_back({"structured", output.structured_output});
  } else if (config_.output_transformer == "json") {
    if (auto parsed = parse_json_answer(output.text)) {
      output.outputs.push_back({"structured", std::move(*parsed)});
    } else {
      output.outputs.push_back({"text", output.text});
    }
  } else {
    output.outputs.push_back({"text", output.text});
  }
  return output;
}

std::optional<core::Value> parse_json_answer(std::string_view text) {
  // A lone CR ends the fence's tag line as LF does.
  std::string body = core::normalize_line_breaks(core::py_strip(text));
  if (core::starts_with(body, "```")) {
    auto newline = body.find('\n');
    body = newline == std::string::npos ? std::string() : body.substr(newline + 1);
    body = core::py_rstrip(body);
    if (core::ends_with(body, "```")) body.resize(body.size() - 3);
  }
  core::Json json = core::parse_json(body);
  if (json.is_discarded()) return std::nullopt;
  return core::Value::from_json(json);
}

LMInvokerConfig lm_invoker_config_from_mapping(const core::Mapping& config) {
  LMInvokerConfig out;
  for (const auto& [key, value] : config) {
    if (key == "retry_config") {
      out.retry = retry_config_from_value(value);
    } else if (key == "response_schema") {
      out.response_schema = response_schema_from_value(value);
    } else if (key == "output_transformer") {
      if (value.is_none()) continue;
      if (!value.is_str() || (value.as_str() != "json" && value.as_str() != "none"))
        throw core::ValueError(fmt::format("Unknown output_transformer {}; expected 'json' or 'none'",
                                           core::py_repr(value)));
      out.output_transformer = value.as_str() == "json" ? "json" : "";
    } else if (key == "default_hyperparameters") {
      if (value.is_none()) continue;
      if (!value.is_mapping())
        throw core::TypeError("default_hyperparameters must be a dict, not " + value.type_name());
      out.default_hyperparameters = value.as_mapping();
    } else if (key == "base_url") {
      if (value.is_none()) continue;
      if (!value.is_str()) throw core::TypeError("base_url must be str, not " + value.type_name());
      out.base_url = value.as_str();
    } else if (key == "max_answer_bytes") {
      if (value.is_none()) continue;
      out.max_answer_bytes = max_answer_bytes_from_value(value);
    } else {
      throw core::TypeError(fmt::format("Unknown LM invoker config key {}", core::py_repr(core::Value(key))));
    }
  }
  return out;
}

}  // namespace quor::inference
