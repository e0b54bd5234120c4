#include "quor/multimodal/media_toolkit/segmenter/base_segmenter.h"

#include <utility>

#include "quor/core/exceptions.h"
#include "quor/multimodal/media_toolkit/plan_materialize.h"

namespace quor::multimodal::media_toolkit::segmenter {

const ClassDescriptor& BaseSegmenter::descriptor() {
  static const ClassDescriptor d =
      describe_class<BaseSegmenter>("quor.multimodal.media_toolkit.segmenter.base_segmenter", "BaseSegmenter");
  return d;
}

const std::vector<std::string>& BaseSegmenter::supported_mimetypes() const {
  static const std::vector<std::string> types{"video/*", "audio/*"};
  return types;
}

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<MediaValue> BaseSegmenter::_process(MediaValue attachment, core::Options options) {
  reject_other_options(options);
  inference::AttachmentPtr input = detail::single_planned_input(*this, std::move(attachment));
  std::vector<core::Segment> plans = co_await _segment(input);
  std::vector<inference::AttachmentPtr> outputs =
      co_await detail::materialize_in_order(*this, input, std::move(plans), &BaseSegmenter::_materialize);
  co_return output_validator(std::move(outputs));
}

core::Task<std::vector<core::Segment>> BaseSegmenter::segment(inference::AttachmentPtr attachment) {
  _validate_mimetype(attachment);
  co_return co_await _segment(std::move(attachment));
}

core::Task<std::vector<core::Segment>> BaseSegmenter::_segment(inference::AttachmentPtr) {
  throw core::NotImplementedError("");
  co_return std::vector<core::Segment>{};
}

core::Task<inference::AttachmentPtr> BaseSegmenter::materialize(inference::AttachmentPtr attachment,
                                                                core::Segment segment, std::int64_t segment_index) {
  _validate_mimetype(attachment);
  co_return co_await _materialize(std::move(attachment), std::move(segment), segment_index);
}

core::Task<inference::AttachmentPtr> BaseSegmenter::_materialize(inference::AttachmentPtr, core::Segment,
                                                                 std::int64_t) {
  throw core::NotImplementedError("");
  co_return nullptr;
}
#pragma GCC diagnostic pop

MediaValue BaseSegmenter::output_validator(MediaValue attachment) const {
  detail::check_output_metadata<core::Segment>(attachment);
  return attachment;
}

}  // namespace quor::multimodal::media_toolkit::segmenter
