#include "quor/multimodal/media_toolkit/processor/video_clip_processor/base.h"

#include "quor/core/record.h"

namespace quor::multimodal::media_toolkit::processor {

ClipWindow ClipWindow::from_value(const core::Value& value) {
  if (!value.is_list() || value.as_list().size() != 2 || !value.as_list()[0].is_number() ||
      !value.as_list()[1].is_number()) {
    core::record::fail("tuple_type", "Input should be a pair of numbers [start, end]");
  }
  return {core::record::to_float(value.as_list()[0]), core::record::to_float(value.as_list()[1])};
}

core::Value ClipWindow::to_value() const { return core::Value(core::List{core::Value(start), core::Value(end)}); }

const ClassDescriptor& VideoClipProcessor::descriptor() {
  static const ClassDescriptor d = describe_class<VideoClipProcessor>(
      "quor.multimodal.media_toolkit.processor.video_clip_processor.base", "VideoClipProcessor");
  return d;
}

const std::vector<std::string>& VideoClipProcessor::supported_mimetypes() const {
  static const std::vector<std::string> types{"video/*"};
  return types;
}

}  // namespace quor::multimodal::media_toolkit::processor
