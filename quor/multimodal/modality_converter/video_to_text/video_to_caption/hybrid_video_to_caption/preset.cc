#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"

#include <fmt/format.h>

#include <array>

#include "quor/core/endpoint.h"
#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/prompt_builder.h"
#include "quor/multimodal/builder/helper/build_converter_strategy.h"
#include "quor/multimodal/builder/modality_converter_builder.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/exceptions/backend.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/modality_converter/audio_to_text/prompt_replaceable.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/preset_video_to_caption.h"
#include "quor/multimodal/utils/text_utils.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset {
namespace {

// The names are literals, so their data() ends in a NUL.
struct ModuleEnvironment {
  std::optional<std::string> video_captioning_model_id = core::env_value({DEFAULT_VIDEO_CAPTIONING_MODEL_ID_ENV.data()});
  std::optional<std::string> transcriber_model_id = core::env_value({DEFAULT_TRANSCRIBER_MODEL_ID_ENV.data()});
};

const ModuleEnvironment& module_environment() {
  static const ModuleEnvironment environment;
  return environment;
}

}  // namespace

const std::optional<std::string>& DEFAULT_VIDEO_CAPTIONING_MODEL_ID() {
  return module_environment().video_captioning_model_id;
}

const std::optional<std::string>& DEFAULT_TRANSCRIBER_MODEL_ID() { return module_environment().transcriber_model_id; }

const std::string_view TASMIR_TRANSCRIBER_PROMPT_TEMPLATE =
    "Context: The following audio is from the file '{clean_filename}'. The audio contains domain-specific "
    "terminology of the client company and of its production machine, so expect technical vocabulary from its "
    "operation and maintenance. Transcribe the name of the client company, the name of its production machine and "
    "every machine part mentioned accurately, spelling each term as listed below whenever it is spoken. "
    "keywords: support rail, compacting disc, feed air, guide roller, pressure plate, infeed conveyor, sealing jaw, "
    "vacuum pump, drive belt, cutting knife, button S1, button S2, button S3, switch Q1, switch Q2, switch K10";

const std::shared_ptr<core::Logger>& logger() {
  static const std::shared_ptr<core::Logger> module_logger =
      core::LoggerManager().get_logger(std::string(PRESET_LOGGER_NAME));
  return module_logger;
}


namespace {

using exceptions::ComponentConfigError;

constexpr std::array<std::string_view, 5> kOptionMappings = {"video_captioner_kwargs", "image_captioner_kwargs",
                                                             "segmenter_kwargs", "transcriber_kwargs",
                                                             "keyframe_extractor_kwargs"};

core::Mapping config_debug_info(const std::exception_ptr& error) {
  core::Mapping info = CONFIG_DEBUG_INFO;
  info.set("error_type", core::Value(core::short_class_name(error)));
  return info;
}

ComponentConfigError preset_config_error(std::string parameter, std::string next_step, core::Mapping debug_info) {
  return ComponentConfigError({.component = std::string(PRESET_FACTORY_NAME),
                               .parameter = std::move(parameter),
                               .next_step = std::move(next_step),
                               .debug_info = std::move(debug_info)});
}

const core::Mapping* mapping_or_null(const core::Value& value, std::string_view name) {
  if (value.is_none()) return nullptr;
  if (!value.is_mapping())
    throw core::TypeError(fmt::format("{} must be a dict or None, got {}", name, value.type_name()));
  return &value.as_mapping();
}

const core::Mapping& or_empty(const core::Mapping* mapping) {
  static const core::Mapping empty;
  return mapping ? *mapping : empty;
}

}  // namespace

HybridPresetConfig HybridPresetConfig::overlaid_by(const HybridPresetConfig& over) const {
  HybridPresetConfig out = *this;
  if (over.video_captioner) out.video_captioner = over.video_captioner;
  if (over.image_captioner) out.image_captioner = over.image_captioner;
  if (over.segmenter) out.segmenter = over.segmenter;
  if (over.transcriber) out.transcriber = over.transcriber;
  if (over.keyframe_extractor) out.keyframe_extractor = over.keyframe_extractor;
  if (over.pipeline_mode) out.pipeline_mode = over.pipeline_mode;
  if (over.audio_extractor_config) out.audio_extractor_config = over.audio_extractor_config;
  return out;
}

void _log_ignored_kwargs(const core::EnumArg<HybridPreset>& preset_name,
                         const std::vector<std::pair<std::string_view, const core::Mapping*>>& ignored_kwargs) {
  for (const auto& [name, mapping] : ignored_kwargs)
    if (mapping && !mapping->empty()) logger()->warning("Preset %s ignores `%s`.", preset_name.repr(), name);
}

void _preset_config_errors(std::string_view parameter, std::string_view next_step) {
  const std::exception_ptr error = std::current_exception();
  try {
    throw;
  } catch (const core::BaseError&) {
    throw;
  } catch (const std::exception&) {
    std::rethrow_exception(core::caused_by(
        preset_config_error(std::string(parameter), std::string(next_step), config_debug_info(error)), error));
  }
}

void _transcriber_build_errors(std::string_view provider) {
  const std::exception_ptr error = std::current_exception();
  try {
    throw;
  } catch (const core::BaseError&) {
    throw;
  } catch (const core::TypeError&) {
    std::rethrow_exception(core::caused_by(
        preset_config_error("transcriber_kwargs", "Pass only options the selected transcriber accepts, then try again.",
                            config_debug_info(error)),
        error));
  } catch (const core::ValueError&) {
    std::rethrow_exception(core::caused_by(
        preset_config_error("transcriber_kwargs", "Check the transcriber model ID and option values, then try again.",
                            config_debug_info(error)),
        error));
  } catch (const core::ImportError&) {
    std::rethrow_exception(core::caused_by(
        exceptions::MediaBackendUnavailableError(
            {.backend = std::string(provider) + " transcriber",
             .next_step = "Install the SDK extra for this provider, or select a model ID from another provider.",
             .debug_info = config_debug_info(error)}),
        error));
  }
}

HybridPresetConfig _build_lm_only_preset(const core::EnumArg<HybridPreset>&, core::Mapping video_captioner_kwargs) {
  if (!video_captioner_kwargs.contains("lm_invoker_kwargs"))
    video_captioner_kwargs.set("lm_invoker_kwargs", core::Value(core::Mapping{{"model_id", core::Value(DEFAULT_VIDEO_CAPTIONING_MODEL_ID())}}));
  if (video_captioner_kwargs.contains("preset_name"))
    throw core::TypeError("from_preset() got multiple values for keyword argument 'preset_name'");
  const core::Value lm_invoker_kwargs = *video_captioner_kwargs.pop("lm_invoker_kwargs");
  const core::Value prompt_builder_kwargs = video_captioner_kwargs.pop("prompt_builder_kwargs").value_or(core::Value());
  std::shared_ptr<BaseVideoToCaption> captioner = LMBasedVideoToCaption::from_preset(
      "default", mapping_or_null(lm_invoker_kwargs, "lm_invoker_kwargs"),
      mapping_or_null(prompt_builder_kwargs, "prompt_builder_kwargs"), video_captioner_kwargs);
  return {.video_captioner = std::move(captioner), .pipeline_mode = PipelineMode::DIRECT_LM_CAPTION};
}

HybridPresetConfig _build_audio_driven_preset(const core::EnumArg<HybridPreset>&, const core::Mapping& transcriber_kwargs) {
  core::Value raw_model_id = transcriber_kwargs.get("model_id", core::Value());
  if (!core::is_truthy(raw_model_id)) {
    const std::optional<std::string>& fallback = DEFAULT_TRANSCRIBER_MODEL_ID();
    if (!fallback)
      throw preset_config_error("transcriber_kwargs.model_id",
                                "Pass transcriber_kwargs={\"model_id\": ...} or set DEFAULT_TRANSCRIBER_MODEL_ID.",
                                CONFIG_DEBUG_INFO);
    raw_model_id = core::Value(*fallback);
  }
  core::Options builder_options = transcriber_kwargs;
  builder_options.erase("model_id");

  inference::ModelId model_id;
  try {
    if (raw_model_id.is_str()) {
      model_id = builder::helper::_coerce_model_id(raw_model_id.as_str());
    } else if (auto record = raw_model_id.as<inference::ModelId>()) {
      model_id = *record;
    } else {
      throw core::TypeError("model_id must be a str or a ModelId, got " + raw_model_id.type_name());
    }
  } catch (...) {
    _preset_config_errors("transcriber_kwargs.model_id", "Use the provider/model format, such as google/gemini-2.5-flash.");
  }
  const ModalityConverterApproach* approach = nullptr;
  try {
    approach = &builder::helper::determine_transcript_approach(model_id);
  } catch (...) {
    _preset_config_errors("transcriber_kwargs.model_id", "Use a model ID from a supported transcription provider.");
  }
  std::shared_ptr<audio_to_text::BaseAudioToText> transcriber;
  try {
    core::Options named{{"source_modality", core::Value(Modality::AUDIO)},
                        {"target_modality", core::Value(Modality::TEXT)},
                        {"task_type", core::Value(ModalityConverterTask::TRANSCRIPT)},
                        {"approach_type", core::Value(*approach)},
                        {"model_id", raw_model_id}};
    ConverterPtr built = builder::build_modality_converter(std::move(named), builder_options);
    transcriber = std::dynamic_pointer_cast<audio_to_text::BaseAudioToText>(built);
    if (!transcriber) throw core::TypeError("the builder made no audio transcriber");
  } catch (...) {
    _transcriber_build_errors(model_id.provider);
  }
  return {.video_captioner = std::shared_ptr<BaseVideoToCaption>(),
          .image_captioner = std::shared_ptr<image_to_text::image_to_caption::BaseImageToCaption>(),
          .transcriber = std::move(transcriber),
          .pipeline_mode = PipelineMode::E2E_COMPREHENSIVE};
}

HybridPresetConfig get_preset_hybrid_video_to_caption(const std::optional<core::EnumArg<HybridPreset>>& preset_name,
                                                      const core::Mapping* video_captioner_kwargs,
                                                      const core::Mapping* image_captioner_kwargs,
                                                      const core::Mapping* segmenter_kwargs,
                                                      const core::Mapping* transcriber_kwargs,
                                                      const core::Mapping* keyframe_extractor_kwargs) {
  const std::string name = preset_name ? preset_name->text() : std::string();
  if (preset_name && name == HybridPreset::E2E_LM_ONLY.value()) {
    _log_ignored_kwargs(*preset_name, {{"image_captioner_kwargs", image_captioner_kwargs},
                                       {"segmenter_kwargs", segmenter_kwargs},
                                       {"transcriber_kwargs", transcriber_kwargs},
                                       {"keyframe_extractor_kwargs", keyframe_extractor_kwargs}});
    return _build_lm_only_preset(*preset_name, or_empty(video_captioner_kwargs));
  }
  const bool tasmir = preset_name && name == HybridPreset::TASMIR_E2E_AUDIO_DRIVEN.value();
  if (!tasmir && !(preset_name && name == HybridPreset::E2E_AUDIO_DRIVEN.value())) {
    std::vector<std::string> names;
    for (const HybridPreset* member : HybridPreset::members()) names.emplace_back(member->value());
    throw preset_config_error("preset_name", "Use " + utils::join_with_or(names) + ".", CONFIG_DEBUG_INFO);
  }
  _log_ignored_kwargs(*preset_name, {{"video_captioner_kwargs", video_captioner_kwargs},
                                     {"image_captioner_kwargs", image_captioner_kwargs},
                                     {"segmenter_kwargs", segmenter_kwargs},
                                     {"keyframe_extractor_kwargs", keyframe_extractor_kwargs}});
  HybridPresetConfig config = _build_audio_driven_preset(*preset_name, or_empty(transcriber_kwargs));
  if (tasmir)
    if (auto* replaceable = dynamic_cast<audio_to_text::PromptReplaceable*>(config.transcriber->get()))
      replaceable->replace_prompt(
          std::make_shared<inference::PromptBuilder>("", std::string(TASMIR_TRANSCRIBER_PROMPT_TEMPLATE)));
  return config;
}

HybridPresetConfig _from_preset_config(const std::optional<core::EnumArg<HybridPreset>>& preset_name,
                                       core::Options& options, const HybridPresetConfig& overrides) {
  std::array<core::Value, kOptionMappings.size()> taken;
  for (std::size_t i = 0; i < kOptionMappings.size(); ++i)
    taken[i] = options.pop(kOptionMappings[i]).value_or(core::Value());
  std::array<const core::Mapping*, kOptionMappings.size()> mappings{};
  for (std::size_t i = 0; i < kOptionMappings.size(); ++i) mappings[i] = mapping_or_null(taken[i], kOptionMappings[i]);
  const core::EnumArg<HybridPreset> name = preset_name.value_or(HybridPreset::E2E_LM_ONLY);
  return get_preset_hybrid_video_to_caption(name, mappings[0], mappings[1], mappings[2], mappings[3], mappings[4])
      .overlaid_by(overrides);
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset
