// Named configurations of the LM-based image captioner: the preset names,
// their prompts, model ids and caption output formatters.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/str_enum.h"
#include "quor/core/value.h"
#include "quor/inference/lm_invoker/lm_invoker.h"
#include "quor/inference/prompt_builder.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption {

class ImageCaptionPreset : public core::StrEnum<ImageCaptionPreset> {
 public:
  static constexpr std::string_view enum_name = "ImageCaptionPreset";
  static const ImageCaptionPreset DEFAULT;
  static const ImageCaptionPreset STRUCTURED;
  static const ImageCaptionPreset TASMIR_ENG_SVLM;
  static const ImageCaptionPreset KEYFRAME_CAPTIONING;
  static std::span<const ImageCaptionPreset* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr ImageCaptionPreset ImageCaptionPreset::DEFAULT{"DEFAULT", "default"};
inline constexpr ImageCaptionPreset ImageCaptionPreset::STRUCTURED{"STRUCTURED", "structured"};
inline constexpr ImageCaptionPreset ImageCaptionPreset::TASMIR_ENG_SVLM{"TASMIR_ENG_SVLM", "tasmir-eng-svlm"};
inline constexpr ImageCaptionPreset ImageCaptionPreset::KEYFRAME_CAPTIONING{"KEYFRAME_CAPTIONING",
                                                                            "keyframe_captioning"};

// Prompt templates: {name} placeholders, doubled braces for literal ones.
extern const std::string_view DEFAULT_SYSTEM_PROMPT;
extern const std::string_view KEYFRAME_CAPTIONING_SYSTEM_PROMPT;
extern const std::string_view DEFAULT_USER_PROMPT;
extern const std::string_view STRUCTURED_CAPTION_SYSTEM_PROMPT;
extern const std::string_view TASMIR_ENG_SVLM_SYSTEM_PROMPT;
extern const std::string_view TASMIR_ENG_SVLM_USER_PROMPT;

// The environment variable that overrides every preset's model id, read at
// each get_preset_image_to_caption call.
inline constexpr std::string_view DEFAULT_IMAGE_CAPTIONING_MODEL_ID_ENV = "DEFAULT_IMAGE_CAPTIONING_MODEL_ID";
// The base URL of the chat-completions router behind "tasmir-eng-svlm", read
// once when the preset table is built (default "http://localhost:8000/api/v1").
inline constexpr std::string_view TASMIR_ENG_SVLM_BASE_URL_ENV = "QUOR_TASMIR_ENG_SVLM_BASE_URL";

struct ImageCaptionPresetEntry {
  std::string system_prompt;
  std::string user_prompt;
  std::string model_id;
  // One instance per entry, handed to every captioner of the preset.
  output_formatter::CaptionOutputFormatterPtr formatter;
};

// Preset value to entry, in the enumeration's order; built when the library
// loads and never changed, so it may be read from any thread.
using ImageCaptionPresetTable = std::vector<std::pair<std::string, ImageCaptionPresetEntry>>;
extern const ImageCaptionPresetTable PRESET_CONFIG;

struct ImageCaptionPresetComponents {
  inference::LMInvokerPtr lm_invoker;
  std::shared_ptr<inference::PromptBuilder> prompt_builder;
  output_formatter::CaptionOutputFormatterPtr formatter;
};

// The components of a captioner for `preset_name` (a member, its text, or
// null / "" for "default"). The invoker gets the caller's `lm_invoker_kwargs`
// (null or empty: none) with "model_id" (the environment variable when set,
// else the preset's) unless the key is present, and "config" / "retry_config"
// (300 s, 3 retries) unless a non-empty one is given; a non-empty caller
// mapping receives these entries once both components are built. The prompt
// builder gets the preset's templates and `prompt_builder_kwargs` (only read).
// ValueError "Invalid preset name: <name>" and a TypeError for an option that
// repeats a template come before anything is built or changed; the invoker
// builder's and the prompt builder's errors pass unchanged, leaving the
// caller's mapping as it was.
ImageCaptionPresetComponents get_preset_image_to_caption(const core::Value& preset_name,
                                                         core::Mapping* lm_invoker_kwargs = nullptr,
                                                         const core::Mapping* prompt_builder_kwargs = nullptr);

// A prompt builder of the preset's two templates alone; same name errors.
std::shared_ptr<inference::PromptBuilder> create_preset_prompt_builder(const core::Value& preset_name);

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption
