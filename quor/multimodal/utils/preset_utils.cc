#include "quor/multimodal/utils/preset_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::multimodal::utils {

inference::ModelId parse_model_metadata(std::string_view s) {
  try {
    return inference::ModelId::from_string(s);
  } catch (const core::ValueError&) {
    // Not an id the inference library knows: split it here.
  }
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) {
    throw core::ValueError("Cannot parse model id " + core::py_repr(core::Value(s)) +
                           ": expected 'provider/model' or 'provider/<base URL>:<model>'");
  }
  const std::string_view provider = s.substr(0, slash);
  const std::string_view rest = s.substr(slash + 1);
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) {
    return {.provider = std::string(provider), .path = std::nullopt, .name = std::string(rest)};
  }
  std::string_view base_url = rest.substr(0, colon);
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return {.provider = std::string(provider),
          .path = std::string(base_url),
          .name = std::string(rest.substr(colon + 1))};
}

core::RetryConfig default_preset_retry_config() {
  core::RetryConfig retry;
  retry.timeout = 300.0;
  retry.max_retries = 3;
  return retry;
}

core::Mapping with_lm_invoker_defaults(const core::Mapping& lm_invoker_kwargs, std::string_view default_model_id) {
  core::Mapping filled = lm_invoker_kwargs;
  if (!filled.contains("model_id")) filled.set("model_id", core::Value(default_model_id));
  if (!filled.contains("config")) filled.set("config", core::Mapping{});
  core::Value& config = filled.at("config");
  if (!config.is_mapping())
    throw core::TypeError("The `config` of the LM invoker options must be a mapping, not " + config.type_name());
  core::Mapping& config_map = config.as_mapping();
  if (!core::is_truthy(config_map.get("retry_config", nullptr)))
    config_map.set("retry_config", default_preset_retry_config().to_value());
  return filled;
}

void reject_from_preset_options(const core::Options& options, std::initializer_list<std::string_view> own) {
  if (options.empty()) return;
  const std::string& key = options.begin()->first;
  const std::string shown = core::py_repr(core::Value(key));
  if (std::find(own.begin(), own.end(), key) != own.end())
    throw core::TypeError(fmt::format("from_preset() got multiple values for argument {}", shown));
  throw core::TypeError(fmt::format("from_preset() got an unexpected keyword argument {}", shown));
}

}  // namespace quor::multimodal::utils
