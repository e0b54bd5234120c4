#include "quor/multimodal/constants.h"

namespace quor::multimodal {

std::span<const ModelProvider* const> ModelProvider::members() {
  static constexpr const ModelProvider* kMembers[] = {
      &ModelProvider::GOOGLE,  &ModelProvider::OPENAI,       &ModelProvider::OPENAI_CHAT_COMPLETIONS,
      &ModelProvider::PROSA,   &ModelProvider::GOOGLE_CLOUD, &ModelProvider::QWEN,
      &ModelProvider::YOUTUBE, &ModelProvider::SNOWFLAKE};
  return kMembers;
}

std::span<const Modality* const> Modality::members() {
  static constexpr const Modality* kMembers[] = {&Modality::IMAGE, &Modality::TEXT, &Modality::AUDIO,
                                                 &Modality::VIDEO};
  return kMembers;
}

std::span<const ModalityConverterApproach* const> ModalityConverterApproach::members() {
  static constexpr const ModalityConverterApproach* kMembers[] = {
      &ModalityConverterApproach::LM_BASED,
      &ModalityConverterApproach::ASR,
      &ModalityConverterApproach::TRANSCRIPT_FETCH,
      &ModalityConverterApproach::WHISPER,
      &ModalityConverterApproach::GEMINI,
      &ModalityConverterApproach::GOOGLE_CLOUD,
      &ModalityConverterApproach::PROSA,
      &ModalityConverterApproach::YOUTUBE,
      &ModalityConverterApproach::QWEN,
      &ModalityConverterApproach::SNOWFLAKE};
  return kMembers;
}

std::span<const ModalityConverterTask* const> ModalityConverterTask::members() {
  static constexpr const ModalityConverterTask* kMembers[] = {
      &ModalityConverterTask::CAPTIONING, &ModalityConverterTask::MERMAID, &ModalityConverterTask::TRANSCRIPT,
      &ModalityConverterTask::AUTO};
  return kMembers;
}

std::span<const CaptionOutputFormattingStrategy* const> CaptionOutputFormattingStrategy::members() {
  static constexpr const CaptionOutputFormattingStrategy* kMembers[] = {
      &CaptionOutputFormattingStrategy::TEXT, &CaptionOutputFormattingStrategy::STRUCTURED};
  return kMembers;
}

std::span<const ModalityConverterBuildStrategy* const> ModalityConverterBuildStrategy::members() {
  static constexpr const ModalityConverterBuildStrategy* kMembers[] = {
      &ModalityConverterBuildStrategy::PRESET, &ModalityConverterBuildStrategy::LMRP,
      &ModalityConverterBuildStrategy::KWARGS};
  return kMembers;
}

std::span<const ModalityTransformerType* const> ModalityTransformerType::members() {
  static constexpr const ModalityTransformerType* kMembers[] = {&ModalityTransformerType::STANDARD,
                                                                &ModalityTransformerType::GENERIC};
  return kMembers;
}

std::span<const MediaBackend* const> MediaBackend::members() {
  static constexpr const MediaBackend* kMembers[] = {&MediaBackend::GSTREAMER};
  return kMembers;
}

std::span<const ModalityTransformerRouterPreset* const> ModalityTransformerRouterPreset::members() {
  static constexpr const ModalityTransformerRouterPreset* kMembers[] = {
      &ModalityTransformerRouterPreset::MULTIMODAL, &ModalityTransformerRouterPreset::DOMAIN_SPECIFIC};
  return kMembers;
}

std::span<const ConverterResultTag* const> ConverterResultTag::members() {
  static constexpr const ConverterResultTag* kMembers[] = {
      &ConverterResultTag::CAPTION, &ConverterResultTag::MERMAID, &ConverterResultTag::STRUCTURED_CAPTION,
      &ConverterResultTag::OCR};
  return kMembers;
}

}  // namespace quor::multimodal
