#include "quor/multimodal/builder/helper/resolve_transcript_approach.h"

namespace quor::multimodal::builder::helper {

using A = ModalityConverterApproach;

const ApproachTable<ModalityConverterApproach> LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL{{
    {A::GEMINI, A::LM_BASED},
    {A::WHISPER, A::ASR},
    {A::PROSA, A::ASR},
    {A::QWEN, A::ASR},
    {A::GOOGLE_CLOUD, A::ASR},
    {A::SNOWFLAKE, A::ASR},
    {A::YOUTUBE, A::TRANSCRIPT_FETCH},
}};

const ApproachTable<std::string_view> LEGACY_TRANSCRIPT_APPROACH_PROVIDERS{{
    {A::GEMINI, "gemini"},
    {A::WHISPER, "whisper"},
    {A::PROSA, "prosa"},
    {A::QWEN, "qwen"},
    {A::GOOGLE_CLOUD, "google_cloud"},
    {A::SNOWFLAKE, "snowflake"},
    {A::YOUTUBE, "youtube"},
}};

std::pair<ApproachArg, std::optional<std::string>> resolve_transcript_approach(const ApproachArg& approach_type,
                                                                               std::optional<std::string> provider) {
  const ModalityConverterApproach* canonical = LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL.find(approach_type.text());
  if (!canonical) return {approach_type, std::move(provider)};
  if (!provider) {
    if (const std::string_view* implied = LEGACY_TRANSCRIPT_APPROACH_PROVIDERS.find(approach_type.text())) {
      provider = std::string(*implied);
    }
  }
  return {ApproachArg(*canonical), std::move(provider)};
}

}  // namespace quor::multimodal::builder::helper
