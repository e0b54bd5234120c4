// The one video caption preset, "default": its LM invoker, prompt builder,
// media transforms and prompts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/value.h"
#include "quor/inference/lm_invoker/lm_invoker.h"
#include "quor/inference/prompt_builder.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_text.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {

// Asks for one JSON object of a video summary and timed event segments, times
// in MM.SS. Variables: language, number_of_captions. Starts with a line feed;
// its example object's braces are doubled (literal), and its json fence is
// left open on purpose.
extern const std::string_view DEFAULT_SYSTEM_PROMPT;
// The caption context. Variables: text_one_liner, text_context, filename,
// media_metadata, domain_knowledge. Starts with a line feed.
extern const std::string_view DEFAULT_USER_PROMPT;

// The environment variable naming the default model id, read on every call.
inline constexpr std::string_view DEFAULT_VIDEO_CAPTIONING_MODEL_ID_ENV = "DEFAULT_VIDEO_CAPTIONING_MODEL_ID";

struct VideoCaptionPreset {
  inference::LMInvokerPtr lm_invoker;
  std::shared_ptr<inference::PromptBuilder> prompt_builder;
  // Frame sampling at 1 fps when GStreamer is available; otherwise absent.
  std::optional<TransformList> transform;
};

// The components of `preset_name` (absent: "default"; any other name, letter
// case included, is a ComponentConfigError, raised after the environment is
// read and before anything is built). The caller's mappings come by pointer
// (null: absent) and are never changed. Invoker options: the caller's, with
// "model_id" (the caller's when non-empty, else the environment variable's
// when non-empty, else "google/gemini-2.5-flash") and "config" (the caller's
// when non-empty, copied, else a retry_config with a 60 s time-out), whose
// "output_transformer" is the caller's "output_transformer" option (taken out
// of the invoker options) or "json". TypeError for a non-empty "config" that
// is not a mapping; the builders' errors pass unchanged.
VideoCaptionPreset get_preset_video_to_caption(const std::optional<std::string>& preset_name,
                                               const core::Mapping* lm_invoker_kwargs = nullptr,
                                               const core::Mapping* prompt_builder_kwargs = nullptr);

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption
