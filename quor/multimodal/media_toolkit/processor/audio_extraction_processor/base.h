// The audio extraction family: takes the audio track out of a video.
#pragma once

#include <string>
#include <vector>

#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace quor::multimodal::media_toolkit::processor {

// Abstract family base; its backends are built by the family's name (the
// default is GstAudioExtractionProcessor). Adds no state.
class AudioExtractionProcessor : public BackendSelectableProcessor {
 public:
  using Family = AudioExtractionProcessor;
  static const ClassDescriptor& descriptor();
  const std::vector<std::string>& supported_mimetypes() const override;

 protected:
  AudioExtractionProcessor() {}
};

}  // namespace quor::multimodal::media_toolkit::processor
