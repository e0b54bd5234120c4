// The video clip family: cuts clips out of a video by time windows.
#pragma once

#include <string>
#include <vector>

#include "quor/core/value.h"
#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace quor::multimodal::media_toolkit::processor {

// A (start, end) window in seconds; as a value, the list [start, end].
struct ClipWindow {
  double start = 0;
  double end = 0;
  // ValidationError unless `value` is a list of two numbers.
  static ClipWindow from_value(const core::Value& value);
  core::Value to_value() const;
  friend bool operator==(const ClipWindow&, const ClipWindow&) = default;
};

// Abstract family base; its backends are built by the family's name (the
// default is GstVideoClipProcessor).
class VideoClipProcessor : public BackendSelectableProcessor {
 public:
  using Family = VideoClipProcessor;
  static const ClassDescriptor& descriptor();
  const std::vector<std::string>& supported_mimetypes() const override;

  // Configures the windows of the following calls.
  virtual void set_windows(std::vector<ClipWindow> windows) = 0;

 protected:
  VideoClipProcessor() {}
};

}  // namespace quor::multimodal::media_toolkit::processor
