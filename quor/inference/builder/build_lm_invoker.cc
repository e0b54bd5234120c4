#include "quor/inference/builder/build_lm_invoker.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/lm_invoker/google_lm_invoker.h"
#include "quor/inference/lm_invoker/openai_chat_completions_lm_invoker.h"

namespace quor::inference {
namespace {

struct BuildOptions {
  std::optional<std::string> credentials;           // an API key
  std::optional<core::Mapping> service_account;     // a service-account key file's content
  core::Mapping config;
};

BuildOptions read_options(const core::Options& options, std::string_view function) {
  BuildOptions out;
  for (const auto& [key, value] : options) {
    if (key == "credentials") {
      if (value.is_none()) continue;
      if (value.is_mapping()) {
        out.service_account = value.as_mapping();
        continue;
      }
      if (!value.is_str())
        throw core::TypeError(fmt::format(
            "{}() 'credentials' must be an API key text or a service-account key dict, not {}", function,
            value.type_name()));
      out.credentials = value.as_str();
    } else if (key == "config") {
      if (value.is_none()) continue;
      if (!value.is_mapping())
        throw core::TypeError(fmt::format("{}() 'config' must be a dict, not {}", function, value.type_name()));
      out.config = value.as_mapping();
    } else if (key == "model_id") {
      throw core::TypeError(fmt::format("{}() got multiple values for argument 'model_id'", function));
    } else {
      throw core::TypeError(fmt::format("{}() got an unexpected keyword argument {}", function,
                                        core::py_repr(core::Value(key))));
    }
  }
  return out;
}

}  // namespace

ModelId model_id_from_value(const core::Value& value) {
  if (auto id = value.as<ModelId>()) return *id;
  if (value.is_str()) return ModelId::from_string(value.as_str());
  if (value.is_none()) throw core::ValueError("A model_id is required");
  throw core::TypeError("model_id must be str or ModelId, not " + value.type_name());
}

LMInvokerPtr build_lm_invoker(const ModelId& model_id, const core::Options& options) {
  BuildOptions opts = read_options(options, "build_lm_invoker");
  if (model_id.name.empty())
    throw core::ValueError(fmt::format("Model id {} has no model name", core::py_repr(core::Value(redacted_model_id(model_id.to_string())))));
  LMInvokerConfig config = lm_invoker_config_from_mapping(opts.config);
  if (model_id.provider == ModelProvider::OPENAI || model_id.provider == ModelProvider::OPENAI_CHAT_COMPLETIONS) {
    if (opts.service_account)
      throw core::TypeError(fmt::format(
          "build_lm_invoker() 'credentials' for provider {} must be an API key text; a service-account key dict "
          "only serves provider 'google'",
          core::py_repr(core::Value(model_id.provider))));
    return std::make_shared<OpenAIChatCompletionsLMInvoker>(model_id, opts.credentials, std::move(config));
  }
  if (model_id.provider == ModelProvider::GOOGLE) {
    if (model_id.path)
      throw core::ValueError(fmt::format("Model id {} names a base URL; set config 'base_url' for Gemini instead",
                                         core::py_repr(core::Value(redacted_model_id(model_id.to_string())))));
    if (opts.service_account)
      return GoogleLMInvoker::for_service_account(model_id, std::move(*opts.service_account), std::move(config));
    return std::make_shared<GoogleLMInvoker>(model_id, opts.credentials, std::move(config));
  }
  std::vector<std::string> quoted;
  for (const auto& p : supported_lm_providers()) quoted.push_back(core::py_repr(core::Value(p)));
  throw core::ValueError(fmt::format("Unsupported LM provider {}; supported providers: {}",
                                     core::py_repr(core::Value(model_id.provider)), core::join(quoted, ", ")));
}

LMInvokerPtr build_lm_invoker(std::string_view model_id, const core::Options& options) {
  return build_lm_invoker(ModelId::from_string(model_id), options);
}

LMInvokerPtr build_lm_invoker(const core::Options& options) {
  core::Options rest = options;
  auto model_id = rest.pop("model_id");
  if (!model_id) throw core::TypeError("build_lm_invoker() missing required argument 'model_id'");
  return build_lm_invoker(model_id_from_value(*model_id), rest);
}

}  // namespace quor::inference
