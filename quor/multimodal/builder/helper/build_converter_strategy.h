// Build strategies of the converter builder (a named preset, an LM
// request-processor configuration, plain constructor options) and the
// transcription approach and provider a model id implies. Synchronous, no
// state between calls, and no mapping received is ever changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quor/core/str_enum.h"
#include "quor/core/value.h"
#include "quor/inference/schema/model_id.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"

namespace quor::multimodal::builder::helper {

// The named option that carries the LM request-processor configuration.
inline constexpr std::string_view LMRP_CONFIG_KEY = "lmrp_config";

using StrategyArg = core::EnumArg<ModalityConverterBuildStrategy>;
using modality_converter::ConverterDescriptor;
using modality_converter::ConverterPtr;

// LMRP for a non-empty "lmrp_config" (whatever the preset), PRESET for a
// preset not blank once stripped, else KWARGS.
const ModalityConverterBuildStrategy& determine_build_strategy(const std::optional<std::string>& preset,
                                                               const core::Options& kwargs);

// The build records: plain data, each build() constructing a new converter
// of the class given and leaving the record as it was.

// from_preset(preset, **extra_kwargs). ValueError "Class <name> does not
// support the PRESET build strategy because it lacks a 'from_preset' method.
// Use KWARGS or LMRP strategy instead." for a class without one.
struct PresetBuildConfig {
  std::string preset;
  core::Options extra_kwargs{};
  ConverterPtr build(const ConverterDescriptor& cls) const;
};

// cls(lm_request_processor=build_lm_request_processor(**lmrp_config),
// **extra_kwargs). A "config" / "retry_config" mapping is read on a copy, the
// retry mapping becoming a core::RetryConfig; a "config" that is not a
// mapping, or a "retry_config" neither null nor a mapping, is a TypeError
// before anything is built; "lm_request_processor" among `extra_kwargs` is a
// TypeError once the processor is built.
struct LMRPBuildConfig {
  core::Mapping lmrp_config;
  core::Options extra_kwargs{};
  ConverterPtr build(const ConverterDescriptor& cls) const;
};

// cls(**kwargs).
struct KwargsBuildConfig {
  core::Options kwargs{};
  ConverterPtr build(const ConverterDescriptor& cls) const;
};

// Any one of the three records.
struct ConverterBuildConfig : std::variant<PresetBuildConfig, LMRPBuildConfig, KwargsBuildConfig> {
  using variant::variant;
  ConverterPtr build(const ConverterDescriptor& cls) const;
};

// The record for `strategy` (a member or its text): PRESET takes `preset`
// unchanged and all of `kwargs` (ValueError "Preset is required for PRESET
// strategy" for none); LMRP takes the "lmrp_config" entry out of a copy
// (ValueError "lmrp_config is required for LMRP strategy" when missing or
// null; TypeError when not a mapping); KWARGS takes all of `kwargs`. Another
// strategy is a ValueError "Unsupported strategy: <strategy>. Supported:
// [<members>]".
ConverterBuildConfig build_config_from_params(const StrategyArg& strategy, const std::optional<std::string>& preset,
                                              const core::Options& kwargs);

// A model id as text or as the inference library's record.
using ModelIdArg = std::variant<std::string, inference::ModelId>;

// A record is returned as it is; a text is parsed by the inference library,
// and one it refuses is split by utils::parse_model_metadata without
// validation, so any provider text survives. A text without "/" that the
// library refuses is a ValueError.
inference::ModelId _coerce_model_id(const ModelIdArg& model_id);

// The provider-specific approach of a model id (GEMINI, GOOGLE_CLOUD,
// WHISPER, PROSA, QWEN, YOUTUBE or SNOWFLAKE): providers compared exactly,
// names without regard to case. ValueError "Could not determine
// transcription approach for model ID: <id>" (a base URL in it redacted)
// when nothing fits.
const ModalityConverterApproach& determine_transcriber_approach(const inference::ModelId& model_id);
// LM_BASED, ASR or TRANSCRIPT_FETCH; the same ValueError.
const ModalityConverterApproach& determine_transcript_approach(const inference::ModelId& model_id);
// The provider name the approach implies; the same ValueError.
std::optional<std::string> determine_transcript_provider(const inference::ModelId& model_id);

}  // namespace quor::multimodal::builder::helper
