// A transcriber that takes prompt variables for its later requests, such as
// the file name of the media it is about to transcribe. Callers holding only
// a base transcriber find it by dynamic_cast.
#pragma once

#include "quor/core/value.h"

namespace quor::multimodal::modality_converter::audio_to_text {

class PromptContextAware {
 public:
  virtual ~PromptContextAware() = default;
  // Replaces the cached prompt variables with `prompt_context` (an empty
  // mapping clears them); the implementation's own errors pass.
  virtual void set_prompt_context(const core::Mapping& prompt_context) = 0;
};

}  // namespace quor::multimodal::modality_converter::audio_to_text
