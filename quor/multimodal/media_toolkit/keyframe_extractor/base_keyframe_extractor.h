// The abstract keyframe extractor: plans representative frames of one video
// attachment, then turns each planned frame into an image attachment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/class_descriptor.h"
#include "quor/multimodal/media_toolkit/composite_mixin.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"

namespace quor::multimodal::media_toolkit::keyframe_extractor {

// A subclass supplies _extract (Keyframe plans carrying their time_offset,
// without producing any image) and _materialize (one attachment per plan
// holding the frame's image, its MIME type the image's, and as metadata the
// plan's fields, "time_offset" among them). process plans, materialises the
// plans one after another and checks every output once, after the last.
//
// Overlapping calls on one event loop are fine as long as a subclass reads
// its per-call state before it first suspends; several threads at once are
// not (the nested-processor cache is unlocked).
class BaseKeyframeExtractor : public CompositeMediaMixin, public virtual MediaToolkit {
 public:
  using CompositeMediaMixin::build_from_registry;
  static const ClassDescriptor& descriptor();

  // {"video/*"}.
  const std::vector<std::string>& supported_mimetypes() const override;

  // The MIME check, then _extract's plans as it returned them.
  core::Task<std::vector<core::Keyframe>> extract(inference::AttachmentPtr attachment);
  // The MIME check, then _materialize's output, unchecked.
  core::Task<inference::AttachmentPtr> materialize(inference::AttachmentPtr attachment, core::Keyframe keyframe,
                                                   std::int64_t keyframe_index = 0);
  // Returns `attachment` itself (the same attachment or list) once the
  // metadata of each output, in order, validates as a Keyframe; the first
  // ValidationError propagates. Metadata is never null here, so the check is
  // the record's own validation.
  MediaValue output_validator(MediaValue attachment) const;

 protected:
  BaseKeyframeExtractor() {}

  // One attachment (TypeError for a list) and no option but "process_config",
  // which is never read (TypeError naming any other), both checked before
  // planning; returns one output per plan, in plan order.
  core::Task<MediaValue> _process(MediaValue attachment, core::Options options) override;
  // The plans of the video. The base body throws NotImplementedError with an
  // empty message.
  virtual core::Task<std::vector<core::Keyframe>> _extract(inference::AttachmentPtr attachment) = 0;
  // The image of plan number `keyframe_index`. The base body throws
  // NotImplementedError with an empty message.
  virtual core::Task<inference::AttachmentPtr> _materialize(inference::AttachmentPtr attachment,
                                                            core::Keyframe keyframe, std::int64_t keyframe_index) = 0;
};

}  // namespace quor::multimodal::media_toolkit::keyframe_extractor
