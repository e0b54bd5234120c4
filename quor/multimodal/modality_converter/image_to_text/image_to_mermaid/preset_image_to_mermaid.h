// The one image-to-Mermaid preset, "default": its LM invoker, prompt builder
// and prompts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quor/core/value.h"
#include "quor/inference/lm_invoker/lm_invoker.h"
#include "quor/inference/prompt_builder.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid {

// Teaches the model to read a flowchart image and answer with one Mermaid
// code block, or the word "Unsupported". Starts and ends with a line feed;
// its braces are all literal (doubled), so it takes no prompt parameters.
extern const std::string_view DEFAULT_SYSTEM_PROMPT;
// "image(s) attached."
extern const std::string_view DEFAULT_USER_PROMPT;

// A PromptBuilder of the two default prompts; `options` are its further named
// options. One naming "system_template" or "user_template" is a TypeError
// (an argument given twice).
std::shared_ptr<inference::PromptBuilder> create_default_prompt_builder(const core::Options& options = {});

// The LM invoker and prompt builder of `preset_name` (absent means "default";
// any other name, letter case included, is a ValueError "Invalid preset name:
// <name>", raised before anything is built or changed).
//
// The caller's mappings come by pointer; null stands for an absent one. The
// invoker is built from `lm_invoker_kwargs` with the defaults filled in
// (utils::with_lm_invoker_defaults: model "google/gemini-2.5-flash", 300 s
// and 3 retries); the prompt builder from `prompt_builder_kwargs` through
// create_default_prompt_builder. A non-empty `lm_invoker_kwargs` receives the
// filled-in defaults, but only once both components exist: a call that
// fails leaves it as it was. An empty or absent one is replaced by a fresh
// mapping and stays as it is. Failures of the builders pass unchanged.
std::pair<inference::LMInvokerPtr, std::shared_ptr<inference::PromptBuilder>> get_preset_image_to_mermaid(
    const std::optional<std::string>& preset_name, core::Mapping* lm_invoker_kwargs = nullptr,
    core::Mapping* prompt_builder_kwargs = nullptr);

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid
