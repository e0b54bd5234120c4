#include "quor/multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"

#include <utility>

#include "quor/core/exceptions.h"
#include "quor/multimodal/media_toolkit/plan_materialize.h"

namespace quor::multimodal::media_toolkit::keyframe_extractor {

const ClassDescriptor& BaseKeyframeExtractor::descriptor() {
  static const ClassDescriptor d = describe_class<BaseKeyframeExtractor>(
      "quor.multimodal.media_toolkit.keyframe_extractor.base_keyframe_extractor", "BaseKeyframeExtractor");
  return d;
}

const std::vector<std::string>& BaseKeyframeExtractor::supported_mimetypes() const {
  static const std::vector<std::string> types{"video/*"};
  return types;
}

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<MediaValue> BaseKeyframeExtractor::_process(MediaValue attachment, core::Options options) {
  reject_other_options(options);
  inference::AttachmentPtr input = detail::single_planned_input(*this, std::move(attachment));
  std::vector<core::Keyframe> plans = co_await _extract(input);
  std::vector<inference::AttachmentPtr> outputs =
      co_await detail::materialize_in_order(*this, input, std::move(plans), &BaseKeyframeExtractor::_materialize);
  co_return output_validator(std::move(outputs));
}

core::Task<std::vector<core::Keyframe>> BaseKeyframeExtractor::extract(inference::AttachmentPtr attachment) {
  _validate_mimetype(attachment);
  co_return co_await _extract(std::move(attachment));
}

core::Task<std::vector<core::Keyframe>> BaseKeyframeExtractor::_extract(inference::AttachmentPtr) {
  throw core::NotImplementedError("");
  co_return std::vector<core::Keyframe>{};
}

core::Task<inference::AttachmentPtr> BaseKeyframeExtractor::materialize(inference::AttachmentPtr attachment,
                                                                        core::Keyframe keyframe,
                                                                        std::int64_t keyframe_index) {
  _validate_mimetype(attachment);
  co_return co_await _materialize(std::move(attachment), std::move(keyframe), keyframe_index);
}

core::Task<inference::AttachmentPtr> BaseKeyframeExtractor::_materialize(inference::AttachmentPtr, core::Keyframe,
                                                                         std::int64_t) {
  throw core::NotImplementedError("");
  co_return nullptr;
}
#pragma GCC diagnostic pop

MediaValue BaseKeyframeExtractor::output_validator(MediaValue attachment) const {
  detail::check_output_metadata<core::Keyframe>(attachment);
  return attachment;
}

}  // namespace quor::multimodal::media_toolkit::keyframe_extractor
