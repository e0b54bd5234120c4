// The frame sampling family: re-encodes each video at a lower frame rate.
#pragma once

#include <string>
#include <vector>

#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace quor::multimodal::media_toolkit::processor {

// Abstract family base; its backends are built by the family's name (the
// default is GstFrameSamplingProcessor). Adds no state.
class FrameSamplingProcessor : public BackendSelectableProcessor {
 public:
  using Family = FrameSamplingProcessor;
  static const ClassDescriptor& descriptor();
  const std::vector<std::string>& supported_mimetypes() const override;

 protected:
  FrameSamplingProcessor() {}
};

}  // namespace quor::multimodal::media_toolkit::processor
