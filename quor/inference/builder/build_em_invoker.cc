#include "quor/inference/builder/build_em_invoker.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/em_invoker/google_em_invoker.h"
#include "quor/inference/em_invoker/openai_em_invoker.h"
#include "quor/inference/em_invoker/twelvelabs_em_invoker.h"

namespace quor::inference {

EMInvokerPtr build_em_invoker(const ModelId& model_id, const core::Options& options) {
  std::optional<std::string> credentials;
  core::Mapping config;
  for (const auto& [key, value] : options) {
    if (key == "credentials") {
      if (value.is_none()) continue;
      if (!value.is_str())
        throw core::TypeError("build_em_invoker() 'credentials' must be an API key text, not " + value.type_name());
      credentials = value.as_str();
    } else if (key == "config") {
      if (value.is_none()) continue;
      if (!value.is_mapping()) throw core::TypeError("build_em_invoker() 'config' must be a dict, not " + value.type_name());
      config = value.as_mapping();
    } else if (key == "model_id") {
      throw core::TypeError("build_em_invoker() got multiple values for argument 'model_id'");
    } else {
      throw core::TypeError(fmt::format("build_em_invoker() got an unexpected keyword argument {}",
                                        core::py_repr(core::Value(key))));
    }
  }
  if (model_id.name.empty())
    throw core::ValueError(fmt::format("Model id {} has no model name", core::py_repr(core::Value(redacted_model_id(model_id.to_string())))));
  EMInvokerConfig em_config = em_invoker_config_from_mapping(config);
  if (model_id.provider == ModelProvider::OPENAI || model_id.provider == ModelProvider::OPENAI_CHAT_COMPLETIONS)
    return std::make_shared<OpenAIEMInvoker>(model_id, credentials, std::move(em_config));
  if (model_id.provider == ModelProvider::GOOGLE && !model_id.path)
    return std::make_shared<GoogleEMInvoker>(model_id, credentials, std::move(em_config));
  if (model_id.provider == ModelProvider::TWELVELABS && !model_id.path)
    return std::make_shared<TwelveLabsEMInvoker>(model_id, credentials, std::move(em_config));
  throw core::ValueError(fmt::format("Unsupported embedding model id {}",
                                     core::py_repr(core::Value(redacted_model_id(model_id.to_string())))));
}

EMInvokerPtr build_em_invoker(std::string_view model_id, const core::Options& options) {
  return build_em_invoker(ModelId::from_string(model_id), options);
}

EMInvokerPtr build_em_invoker(const core::Options& options) {
  core::Options rest = options;
  auto model_id = rest.pop("model_id");
  if (!model_id) throw core::TypeError("build_em_invoker() missing required argument 'model_id'");
  return build_em_invoker(model_id_from_value(*model_id), rest);
}

}  // namespace quor::inference
