// The abstract front of every video converter.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/logging.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/modality_converter/modality_converter.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter::video_to_text {

using MediaToolkitPtr = std::shared_ptr<media_toolkit::MediaToolkit>;
using TransformList = std::vector<MediaToolkitPtr>;

// The Value form of a transform list: null for absent, else a list of
// MediaToolkit objects (type name: the component's class name).
core::Value transform_value(const std::optional<TransformList>& transform);
// The transform list a Value holds: null is absent; TypeError for anything
// but a list of MediaToolkit objects.
std::optional<TransformList> transform_from_value(const core::Value& value);

// Checks a video source, makes sure raw bytes are a video, wraps them as an
// Attachment, runs the media transforms in order and hands the result to the
// subclass's _convert. A call writes nothing to the instance, so concurrent
// calls share only the transform processors.
class BaseVideoToText : public BaseModalityConverter {
 public:
  // Steps, in order: TypeError "The `source` must be of type `str` or
  // `bytes`." for any other value; MediaInputInvalidError for empty bytes and
  // empty or blank text (Unicode white space included); a debug line with a
  // bounded hint of the source (never media bytes, never URL secrets); for
  // bytes, the video check (_ensure_video), the attachment and the
  // transforms; then _convert with the current source and every option
  // unchanged. A transform that does not return one attachment is a
  // MediaOperationConfigError naming it. _convert's result comes back as it
  // is; every error passes unchanged.
  core::Task<schema::TextResult> convert(core::Value source, core::Options options) override;

  const std::optional<TransformList>& transform() const noexcept { return transform_; }

  // "bytes", "string", "attachment" (an Attachment object) or "other".
  static std::string _source_kind(const core::Value& source);

 protected:
  explicit BaseVideoToText(std::optional<TransformList> transform = std::nullopt);

  // Raises when `video_binary` is not a video: the profiler's errors
  // (MediaProfilingError, MediaInputInvalidError) pass, and a modality other
  // than "video" is a MediaInputUnsupportedError of the detected MIME type
  // against ["video/*"], its diagnostics naming `source_kind`.
  void _ensure_video(const core::Bytes& video_binary, std::string_view source_kind) const;

  // Runs the transforms over `attachment` in order and returns the last
  // result. With `logger`, one debug line before and after each processor.
  // `source` only names its kind in the error of a processor that does not
  // return one attachment.
  core::Task<inference::AttachmentPtr> _apply_transforms(inference::AttachmentPtr attachment,
                                                          const core::Value& source, core::Logger* logger) const;

  // The conversion proper: `source` is the caller's text unchanged, or the
  // attachment made from a byte source and transformed. The base body throws
  // NotImplementedError with an empty message.
  virtual core::Task<schema::TextResult> _convert(core::Value source, core::Options options) = 0;

 private:
  std::optional<TransformList> transform_;
};

namespace detail {
// The diagnostics of the video converters' errors: "operation"
// "modality_converter.convert", `stage`, "modality" "video", `source_kind`.
core::Mapping video_debug_info(std::string_view stage, std::string_view source_kind);
}  // namespace detail

}  // namespace quor::multimodal::modality_converter::video_to_text
