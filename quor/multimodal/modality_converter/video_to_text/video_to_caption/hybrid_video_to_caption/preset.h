// The hybrid presets: named assemblies of a hybrid video captioner's
// components from model ids, and the module values they read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/logging.h"
#include "quor/core/str_enum.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset {

// The component every configuration error of the presets names.
inline constexpr std::string_view PRESET_FACTORY_NAME = "Hybrid video caption preset factory";
inline constexpr std::string_view PRESET_LOGGER_NAME =
    "quor_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption.preset";

inline constexpr std::string_view DEFAULT_TRANSCRIBER_MODEL_ID_ENV = "DEFAULT_TRANSCRIBER_MODEL_ID";

// The environment variables of the same names as they were when the module
// was first used (either value read reads both); absent when unset or
// empty. Later changes to the environment are not seen.
const std::optional<std::string>& DEFAULT_VIDEO_CAPTIONING_MODEL_ID();
const std::optional<std::string>& DEFAULT_TRANSCRIBER_MODEL_ID();

// The client transcription user template: one paragraph whose only field is
// {clean_filename}, ending in "keywords: " and sixteen comma-separated terms.
extern const std::string_view TASMIR_TRANSCRIBER_PROMPT_TEMPLATE;

// The module's logger (PRESET_LOGGER_NAME).
const std::shared_ptr<core::Logger>& logger();


// What a preset sets, and what a caller's from_preset overrides: each set
// field replaces the captioner's default (a set null pointer included).
struct HybridPresetConfig {
  std::optional<std::shared_ptr<BaseVideoToCaption>> video_captioner{};
  std::optional<std::shared_ptr<image_to_text::image_to_caption::BaseImageToCaption>> image_captioner{};
  std::optional<std::shared_ptr<media_toolkit::segmenter::BaseSegmenter>> segmenter{};
  std::optional<std::shared_ptr<audio_to_text::BaseAudioToText>> transcriber{};
  std::optional<std::shared_ptr<media_toolkit::keyframe_extractor::BaseKeyframeExtractor>> keyframe_extractor{};
  std::optional<core::EnumArg<PipelineMode>> pipeline_mode{};
  std::optional<core::Value> audio_extractor_config{};

  // This configuration with every field `over` sets replaced.
  HybridPresetConfig overlaid_by(const HybridPresetConfig& over) const;
};

// The components and mode of `preset_name` (a member or its exact text;
// absent, another text or another letter case: ComponentConfigError, nothing
// built, nothing logged), built fresh for each call. Each option mapping may
// be null; a non-empty mapping that the preset does not read draws one
// warning "Preset 'e2e_lm_only' ignores `transcriber_kwargs`." on the module
// logger, before anything is built. The caller's mappings are never changed.
//   "e2e_lm_only": an LM video captioner from its "default" preset with
//     `video_captioner_kwargs` as named options ("lm_invoker_kwargs" added
//     as {"model_id": DEFAULT_VIDEO_CAPTIONING_MODEL_ID()} when not given);
//     mode direct_lm_caption.
//   "e2e_audio_driven": a transcriber built by build_modality_converter from
//     `transcriber_kwargs` ("model_id", else DEFAULT_TRANSCRIBER_MODEL_ID();
//     the other entries as its named options); no captioners; mode
//     e2e_comprehensive. Its build failures map as _transcriber_build_errors
//     says; a missing or unparsable model id, or one no transcription
//     approach serves, is a ComponentConfigError on
//     "transcriber_kwargs.model_id".
//   "tasmir_e2e_audio_driven": the same, then a PromptReplaceable
//     transcriber's prompt becomes TASMIR_TRANSCRIBER_PROMPT_TEMPLATE as the
//     user template.
HybridPresetConfig get_preset_hybrid_video_to_caption(const std::optional<core::EnumArg<HybridPreset>>& preset_name,
                                                      const core::Mapping* video_captioner_kwargs = nullptr,
                                                      const core::Mapping* image_captioner_kwargs = nullptr,
                                                      const core::Mapping* segmenter_kwargs = nullptr,
                                                      const core::Mapping* transcriber_kwargs = nullptr,
                                                      const core::Mapping* keyframe_extractor_kwargs = nullptr);

HybridPresetConfig _build_lm_only_preset(const core::EnumArg<HybridPreset>& preset_name,
                                         core::Mapping video_captioner_kwargs);
HybridPresetConfig _build_audio_driven_preset(const core::EnumArg<HybridPreset>& preset_name,
                                              const core::Mapping& transcriber_kwargs);

// Guards, called from `catch (...)`; they rethrow what is being handled.
// The library's family (core::BaseError) passes; anything else becomes a
// ComponentConfigError of PRESET_FACTORY_NAME with `parameter` and
// `next_step`, diagnostics CONFIG_DEBUG_INFO plus "error_type", cause set.
[[noreturn]] void _preset_config_errors(std::string_view parameter, std::string_view next_step);
// The family passes; a TypeError or a ValueError becomes a
// ComponentConfigError on "transcriber_kwargs", an ImportError a
// MediaBackendUnavailableError of "<provider> transcriber" (diagnostics as
// above, cause set); anything else passes.
[[noreturn]] void _transcriber_build_errors(std::string_view provider);

// One warning per non-empty mapping, in the order given.
void _log_ignored_kwargs(const core::EnumArg<HybridPreset>& preset_name,
                         const std::vector<std::pair<std::string_view, const core::Mapping*>>& ignored_kwargs);

// What HybridVideoToCaption::from_preset builds from: the five option
// mappings taken out of `options` (each a mapping or null; TypeError
// otherwise), an absent name read as "e2e_lm_only", the preset's
// configuration, then `overrides` over it.
HybridPresetConfig _from_preset_config(const std::optional<core::EnumArg<HybridPreset>>& preset_name,
                                       core::Options& options, const HybridPresetConfig& overrides);

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset
