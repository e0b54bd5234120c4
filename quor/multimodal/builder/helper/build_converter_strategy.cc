#include "quor/multimodal/builder/helper/build_converter_strategy.h"

#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_request_processor.h"
#include "quor/multimodal/builder/helper/resolve_transcript_approach.h"
#include "quor/multimodal/utils/preset_utils.h"
#include "quor/multimodal/utils/safe_logger.h"

namespace quor::multimodal::builder::helper {
namespace {

using Strategy = ModalityConverterBuildStrategy;
using Approach = ModalityConverterApproach;

utils::SafeLogger& logger() {
  static const std::shared_ptr<utils::SafeLogger> instance =
      utils::get_safe_logger("quor_multimodal.builder.helper.build_converter_strategy");
  return *instance;
}

bool has_lmrp_config(const core::Options& kwargs) {
  const core::Value* config = kwargs.find(LMRP_CONFIG_KEY);
  return config && core::is_truthy(*config);
}

// The configuration handed to build_lm_request_processor: a "retry_config"
// mapping under "config" becomes a RetryConfig, in copies of both levels.
core::Mapping with_retry_record(const core::Mapping& lmrp_config) {
  const core::Value* config = lmrp_config.find("config");
  if (!config) return lmrp_config;
  if (!config->is_mapping()) throw core::TypeError("lmrp_config 'config' must be a dict, got " + config->type_name());
  const core::Value* retry = config->as_mapping().find("retry_config");
  if (!retry || retry->is_none()) return lmrp_config;
  if (!retry->is_mapping()) {
    throw core::TypeError("lmrp_config 'retry_config' must be a dict or None, got " + retry->type_name());
  }
  core::Mapping inner = config->as_mapping();
  inner.set("retry_config", core::RetryConfig::from_mapping(retry->as_mapping()).to_value());
  core::Mapping out = lmrp_config;
  out.set("config", std::move(inner));
  return out;
}

}  // namespace

const ModalityConverterBuildStrategy& determine_build_strategy(const std::optional<std::string>& preset,
                                                               const core::Options& kwargs) {
  if (has_lmrp_config(kwargs)) return Strategy::LMRP;
  if (preset && !core::py_strip(*preset).empty()) return Strategy::PRESET;
  return Strategy::KWARGS;
}

ConverterPtr PresetBuildConfig::build(const ConverterDescriptor& cls) const {
  if (!cls.from_preset) {
    throw core::ValueError("Class " + cls.name +
                           " does not support the PRESET build strategy because it lacks a 'from_preset' method. "
                           "Use KWARGS or LMRP strategy instead.");
  }
  logger().info("Building converter with preset '%s'", preset);
  return cls.from_preset(core::Value(preset), extra_kwargs);
}

ConverterPtr LMRPBuildConfig::build(const ConverterDescriptor& cls) const {
  core::Mapping config = with_retry_record(lmrp_config);
  logger().info("Building converter with lmrp_config: '%s'", config);
  inference::LMRequestProcessorPtr processor = inference::build_lm_request_processor(config);
  if (extra_kwargs.contains("lm_request_processor")) {
    throw core::TypeError(cls.name + "() got multiple values for keyword argument 'lm_request_processor'");
  }
  core::Options options{{"lm_request_processor", core::Value::object(std::move(processor), "LMRequestProcessor")}};
  options.update(extra_kwargs);
  return cls.factory(std::move(options));
}

ConverterPtr KwargsBuildConfig::build(const ConverterDescriptor& cls) const {
  logger().info("Building converter with kwargs '%s'", kwargs);
  return cls.factory(kwargs);
}

ConverterPtr ConverterBuildConfig::build(const ConverterDescriptor& cls) const {
  return std::visit([&](const auto& config) { return config.build(cls); }, static_cast<const variant&>(*this));
}

ConverterBuildConfig build_config_from_params(const StrategyArg& strategy, const std::optional<std::string>& preset,
                                              const core::Options& kwargs) {
  if (strategy == Strategy::PRESET) {
    if (!preset) throw core::ValueError("Preset is required for PRESET strategy");
    return PresetBuildConfig{.preset = *preset, .extra_kwargs = kwargs};
  }
  if (strategy == Strategy::LMRP) {
    core::Options extra = kwargs;
    std::optional<core::Value> lmrp_config = extra.pop(LMRP_CONFIG_KEY);
    if (!lmrp_config || lmrp_config->is_none()) throw core::ValueError("lmrp_config is required for LMRP strategy");
    if (!lmrp_config->is_mapping()) throw core::TypeError("lmrp_config must be a dict, got " + lmrp_config->type_name());
    return LMRPBuildConfig{.lmrp_config = lmrp_config->as_mapping(), .extra_kwargs = std::move(extra)};
  }
  if (strategy == Strategy::KWARGS) return KwargsBuildConfig{.kwargs = kwargs};
  throw core::ValueError("Unsupported strategy: " + strategy.text() + ". Supported: " + Strategy::members_repr());
}

inference::ModelId _coerce_model_id(const ModelIdArg& model_id) {
  if (const auto* record = std::get_if<inference::ModelId>(&model_id)) return *record;
  return utils::parse_model_metadata(std::get<std::string>(model_id));
}

const ModalityConverterApproach& determine_transcriber_approach(const inference::ModelId& model_id) {
  const std::string& provider = model_id.provider;
  const std::string name = core::ascii_lower(model_id.name);
  const bool whisper_name = name.find("whisper") != std::string::npos;
  if (provider == ModelProvider::GOOGLE) {
    return name.find("gemini") != std::string::npos ? Approach::GEMINI : Approach::GOOGLE_CLOUD;
  }
  if (provider == ModelProvider::OPENAI || provider == ModelProvider::OPENAI_CHAT_COMPLETIONS) return Approach::WHISPER;
  if (provider == ModelProvider::PROSA) return Approach::PROSA;
  if (provider == ModelProvider::QWEN) return Approach::QWEN;
  if (provider == ModelProvider::YOUTUBE) return Approach::YOUTUBE;
  if (provider == ModelProvider::SNOWFLAKE) return Approach::SNOWFLAKE;
  if (provider == ModelProvider::GOOGLE_CLOUD) return Approach::GOOGLE_CLOUD;
  if (whisper_name) return Approach::WHISPER;
  throw core::ValueError("Could not determine transcription approach for model ID: " +
                         inference::redacted_model_id(model_id.to_string()));
}

const ModalityConverterApproach& determine_transcript_approach(const inference::ModelId& model_id) {
  const ModalityConverterApproach& approach = determine_transcriber_approach(model_id);
  const ModalityConverterApproach* canonical = LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL.find(approach);
  return canonical ? *canonical : approach;
}

std::optional<std::string> determine_transcript_provider(const inference::ModelId& model_id) {
  const std::string_view* provider = LEGACY_TRANSCRIPT_APPROACH_PROVIDERS.find(determine_transcriber_approach(model_id));
  if (!provider) return std::nullopt;
  return std::string(*provider);
}

}  // namespace quor::multimodal::builder::helper
