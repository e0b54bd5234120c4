#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/base.h"

namespace quor::multimodal::media_toolkit::processor {

const ClassDescriptor& AudioExtractionProcessor::descriptor() {
  static const ClassDescriptor d = describe_class<AudioExtractionProcessor>(
      "quor.multimodal.media_toolkit.processor.audio_extraction_processor.base", "AudioExtractionProcessor");
  return d;
}

const std::vector<std::string>& AudioExtractionProcessor::supported_mimetypes() const {
  static const std::vector<std::string> types{"video/*"};
  return types;
}

}  // namespace quor::multimodal::media_toolkit::processor
