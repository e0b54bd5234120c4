// A transcriber whose prompt may be replaced after construction by a prompt
// builder. Whether later requests render the new prompt is the
// implementation's to say. Callers find it by dynamic_cast.
#pragma once

#include <memory>

#include "quor/inference/prompt_builder.h"

namespace quor::multimodal::modality_converter::audio_to_text {

class PromptReplaceable {
 public:
  virtual ~PromptReplaceable() = default;
  virtual void replace_prompt(std::shared_ptr<inference::PromptBuilder> prompt) = 0;
};

}  // namespace quor::multimodal::modality_converter::audio_to_text
