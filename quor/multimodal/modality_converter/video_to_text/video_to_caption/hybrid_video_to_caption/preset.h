// The hybrid presets: named assemblies of a hybrid video captioner's
// components from model ids, and the module values they read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/logging.h"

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

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset
