#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

#include "quor/core/exceptions.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {

const std::set<std::string, std::less<>> ALL_COMPONENTS = {
    std::string(COMPONENT_VIDEO_CAPTIONER), std::string(COMPONENT_IMAGE_CAPTIONER), std::string(COMPONENT_SEGMENTER),
    std::string(COMPONENT_TRANSCRIBER), std::string(COMPONENT_KEYFRAME_EXTRACTOR)};

std::span<const PipelineMode* const> PipelineMode::members() {
  static const PipelineMode* const all[] = {&DIRECT_LM_CAPTION, &E2E_COMPREHENSIVE};
  return all;
}

std::span<const HybridPreset* const> HybridPreset::members() {
  static const HybridPreset* const all[] = {&E2E_LM_ONLY, &E2E_AUDIO_DRIVEN, &TASMIR_E2E_AUDIO_DRIVEN};
  return all;
}

namespace {

std::shared_ptr<core::Logger> required_logger(std::shared_ptr<core::Logger> logger) {
  if (!logger) throw core::ValidationError("FlowContext", {{{"logger"}, "missing", "Field required"}});
  return logger;
}

}  // namespace

FlowContext::FlowContext(FlowContextOptions options)
    : video_captioner(std::move(options.video_captioner)),
      image_captioner(std::move(options.image_captioner)),
      segmenter(std::move(options.segmenter)),
      transcriber(std::move(options.transcriber)),
      keyframe_extractor(std::move(options.keyframe_extractor)),
      processors(options.processors ? std::move(options.processors) : std::make_shared<ProcessorMap>()),
      processor_factories(options.processor_factories ? std::move(options.processor_factories)
                                                      : std::make_shared<ProcessorFactoryMap>()),
      logger(required_logger(std::move(options.logger))) {}

ProcessorPtr FlowContext::get_processor(std::string_view name) const {
  std::lock_guard lock(processors->mutex());
  if (const ProcessorPtr* stored = processors->find(name)) return *stored;
  const ProcessorFactory* factory = processor_factories->find(name);
  if (!factory) return nullptr;
  ProcessorPtr built = (*factory)();
  processors->set(std::string(name), built);
  return built;
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
