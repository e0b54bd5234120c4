#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/base.h"

namespace quor::multimodal::media_toolkit::processor {

const ClassDescriptor& FrameSamplingProcessor::descriptor() {
  static const ClassDescriptor d = describe_class<FrameSamplingProcessor>(
      "quor.multimodal.media_toolkit.processor.frame_sampling_processor.base", "FrameSamplingProcessor");
  return d;
}

const std::vector<std::string>& FrameSamplingProcessor::supported_mimetypes() const {
  static const std::vector<std::string> types{"video/*"};
  return types;
}

}  // namespace quor::multimodal::media_toolkit::processor
